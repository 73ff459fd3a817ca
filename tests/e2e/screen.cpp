/*
 * Recognises the launcher's screens in a screenshot by colour and geometry alone. Image::from_ppm
 * turns binary PPM bytes into an RGB buffer. find_buttons pairs horizontal colour runs that lie
 * one button height apart, in the secondary frame colour and in the primary colour, and
 * find_checked_box flood-fills areas of the check colour. classify decides by the number, kind,
 * row and position of the buttons, and for the progress screen also by a tall band of track
 * colour. Matching therefore depends on the launcher drawing these exact colours and sizes within
 * the tolerances.
 */
#include "screen.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace ostrel::e2e {

namespace {

constexpr Rgb kFrame{222, 222, 226};      // the secondary button's frame, the check box's border
constexpr Rgb kPrimary{196, 214, 251};    // the primary button's fill and frame
constexpr Rgb kChecked{101, 164, 227};    // the checked box's fill
constexpr Rgb kTrack{223, 225, 229};      // the progress bar's track
constexpr Rgb kPanel{255, 255, 255};      // the panel fill
// Edge pairs 25 to 29 rows apart give rectangles 26 to 30 high, which is the same range
// find_buttons keeps.
constexpr int kButtonHeight = 28;

// Each channel is compared on its own, so with tolerance 6, (228,216,220) still matches kFrame
// (222,222,226).
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct Run {
    int y, x0, x1;  // x1 exclusive
};

// Horizontal runs of at least `min_length` pixels near `colour`.
std::vector<Run> runs_of(const Image& image, Rgb colour, int tolerance, int min_length) {
    std::vector<Run> runs;
    for (int y = 0; y < image.height; ++y) {
        int start = -1;
        // The loop runs one column past the edge, where hit is false, so a run that reaches the
        // right border is still closed and recorded.
        for (int x = 0; x <= image.width; ++x) {
            const bool hit = x < image.width && near(image.at(x, y), colour, tolerance);
            if (hit && start < 0) start = x;
            if (!hit && start >= 0) {
                if (x - start >= min_length) runs.push_back({y, start, x});
                start = -1;
            }
        }
    }
    return runs;
}

// Rectangles are half-open, so two that only touch, with a.right equal to b.left, do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Buttons drawn with `colour` along their top and bottom edge: pairs of runs
// a button's height apart that cover the same columns.
std::vector<Rect> edge_pairs(const Image& image, Rgb colour, int tolerance) {
    // Runs shorter than 16 px are ignored, so short strokes of a similar colour do not form edges.
    const std::vector<Run> runs = runs_of(image, colour, tolerance, 16);
    std::vector<Rect> found;
    // Every pair of runs is tried. A thick edge spanning several rows yields many pairs, and the
    // merge below folds them into one rectangle.
    for (const Run& top : runs) {
        for (const Run& bottom : runs) {
            const int gap = bottom.y - top.y;
            if (gap < kButtonHeight - 3 || gap > kButtonHeight + 1) continue;
            if (std::abs(top.x0 - bottom.x0) > 2 || std::abs(top.x1 - bottom.x1) > 2) continue;
            // The rounded corners (radius 5) shorten the straight edges.
            Rect rect{std::min(top.x0, bottom.x0) - 4, top.y, std::max(top.x1, bottom.x1) + 4, bottom.y + 1};
            bool merged = false;
            // A candidate is folded into the first rectangle it overlaps. The union can grow
            // taller than a button, and find_buttons then rejects it.
            for (Rect& other : found) {
                if (overlaps(other, rect)) {
                    other = {std::min(other.left, rect.left), std::min(other.top, rect.top),
                             std::max(other.right, rect.right), std::max(other.bottom, rect.bottom)};
                    merged = true;
                    break;
                }
            }
            if (!merged) found.push_back(rect);
        }
    }
    return found;
}

// Bounding boxes of the 4-connected areas of pixels near `colour`.
std::vector<Rect> blobs(const Image& image, Rgb colour, int tolerance) {
    // One flag per pixel, so each pixel joins at most one area.
    std::vector<char> seen(static_cast<std::size_t>(image.width) * image.height, 0);
    std::vector<Rect> out;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::size_t index = static_cast<std::size_t>(y) * image.width + x;
            if (seen[index] || !near(image.at(x, y), colour, tolerance)) continue;
            Rect box{x, y, x + 1, y + 1};
            // An explicit stack rather than recursion, so a large area cannot exhaust the call
            // stack.
            std::vector<std::pair<int, int>> stack{{x, y}};
            seen[index] = 1;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                box = {std::min(box.left, px), std::min(box.top, py), std::max(box.right, px + 1),
                       std::max(box.bottom, py + 1)};
                // Only the four side neighbours count, so pixels that touch only at a corner form
                // separate areas.
                const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (const auto& n : next) {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= image.width || n[1] >= image.height) continue;
                    const std::size_t ni = static_cast<std::size_t>(n[1]) * image.width + n[0];
                    if (seen[ni] || !near(image.at(n[0], n[1]), colour, tolerance)) continue;
                    seen[ni] = 1;
                    stack.push_back({n[0], n[1]});
                }
            }
            out.push_back(box);
        }
    }
    return out;
}

// A roughly square area of 13 to 19 px per side, the size of a check box.
bool about_box_size(const Rect& r) { return r.width() >= 13 && r.width() <= 19 && r.height() >= 13 && r.height() <= 19; }

}  // namespace

Rgb Image::at(int x, int y) const {
    // Three bytes per pixel, stored row after row. x and y must lie inside the image, since
    // nothing here checks them.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Accepts only binary P6 with maxval 255. A header comment line makes the number reads fail, which
// gives nullopt.
std::optional<Image> Image::from_ppm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    if (magic != "P6" || width <= 0 || height <= 0 || maxval != 255) return std::nullopt;
    in.get();  // the single white-space byte before the pixels
    const std::size_t size = static_cast<std::size_t>(width) * height * 3;
    const auto offset = static_cast<std::size_t>(in.tellg());
    // Extra trailing bytes are ignored; too few give nullopt.
    if (bytes.size() < offset + size) return std::nullopt;
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return image;
}

std::vector<Button> find_buttons(const Image& image) {
    std::vector<Button> buttons;
    for (const Rect& r : edge_pairs(image, kFrame, 6)) buttons.push_back({r, false});
    for (const Rect& r : edge_pairs(image, kPrimary, 6)) buttons.push_back({r, true});
    // A button must be a button's height and wider than its margins.
    std::erase_if(buttons, [](const Button& b) {
        return b.rect.height() < kButtonHeight - 2 || b.rect.height() > kButtonHeight + 2 || b.rect.width() < 30;
    });
    // Reading order: buttons whose tops differ by 3 px or less form one row and sort left to
    // right; otherwise they sort top to bottom.
    std::sort(buttons.begin(), buttons.end(), [](const Button& a, const Button& b) {
        if (std::abs(a.rect.top - b.rect.top) > 3) return a.rect.top < b.rect.top;
        return a.rect.left < b.rect.left;
    });
    return buttons;
}

std::optional<Rect> find_checked_box(const Image& image) {
    for (const Rect& r : blobs(image, kChecked, 8)) {
        if (about_box_size(r)) return r;
    }
    return std::nullopt;
}

std::optional<bool> box_checked(const Image& image, const Rect& box) {
    // Just below the top edge in the middle, away from the check mark: the
    // fill. Halfway down the left edge: the fill again, or the border.
    const Rgb fill = image.at(box.centre_x(), box.top + 2);
    const Rgb edge = image.at(box.left, box.centre_y());
    // Checked means a fill near kChecked and a left edge near it within a looser 40. Unchecked
    // means a white fill with a kFrame border. Any other mix gives nullopt.
    if (near(fill, kChecked, 12) && near(edge, kChecked, 40)) return true;
    if (near(fill, kPanel, 6) && near(edge, kFrame, 24)) return false;
    return std::nullopt;
}

bool shows_progress_bar(const Image& image) {
    // The track is a filled band as high as a row (18 points), unlike a
    // button's 1-point frame of a similar colour.
    const std::vector<Run> runs = runs_of(image, kTrack, 2, 96);
    // A bar counts when at least 8 other runs begin 1 to 11 rows below one run and end within 2 px
    // of it. A 1-px button frame never stacks like this.
    for (const Run& first : runs) {
        int rows = 0;
        for (const Run& other : runs) {
            if (other.y > first.y && other.y < first.y + 12 && std::abs(other.x1 - first.x1) <= 2) ++rows;
        }
        if (rows >= 8) return true;
    }
    return false;
}

Screen classify(const Image& image) {
    const std::vector<Button> buttons = find_buttons(image);
    const int lower_half = image.height / 2;
    // Offer: three buttons in one row in the lower half, the two left ones secondary and the
    // rightmost, after sorting, primary.
    if (buttons.size() == 3) {
        const bool one_row = std::abs(buttons[0].rect.top - buttons[2].rect.top) <= 3 &&
                             std::abs(buttons[1].rect.top - buttons[2].rect.top) <= 3;
        if (one_row && buttons[0].rect.top > lower_half && !buttons[0].primary && !buttons[1].primary &&
            buttons[2].primary)
            return Screen::offer;
    }
    // Error: two secondary buttons stacked, the second starting no higher than the first's
    // exclusive bottom, with centres less than 40 px apart.
    if (buttons.size() == 2 && !buttons[0].primary && !buttons[1].primary &&
        buttons[1].rect.top > buttons[0].rect.bottom - 1 && std::abs(buttons[0].rect.centre_x() - buttons[1].rect.centre_x()) < 40)
        return Screen::error;
    // Progress: a single secondary button in the lower half plus the track band. Every other
    // combination is Screen::other.
    if (buttons.size() == 1 && !buttons[0].primary && buttons[0].rect.top > lower_half && shows_progress_bar(image))
        return Screen::progress;
    return Screen::other;
}

std::string describe(Screen screen) {
    switch (screen) {
        case Screen::offer: return "the update offer";
        case Screen::error: return "the error screen";
        case Screen::progress: return "the progress screen";
        case Screen::other: break;
    }
    return "a screen without buttons";
}

// Gives one entry per button, such as "primary[310,420 90x28] ", each ending in a space.
std::string describe(const std::vector<Button>& buttons) {
    std::ostringstream out;
    for (const Button& b : buttons) {
        out << (b.primary ? "primary" : "secondary") << "[" << b.rect.left << "," << b.rect.top << " " << b.rect.width()
            << "x" << b.rect.height() << "] ";
    }
    return buttons.empty() ? "no buttons" : out.str();
}

}  // namespace ostrel::e2e
