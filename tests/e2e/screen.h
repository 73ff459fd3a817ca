#pragma once
// What a screenshot of the launcher window shows, found by colour: the
// program's push buttons (28 points high, a 1-point frame in the frame
// colour, a primary button filled with the primary colour), the auto-update
// check box and the progress bar's track. Colours are those of the light
// theme, which the window uses when the desktop reports no dark theme, as
// under Xvfb.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::e2e {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel

    Rgb at(int x, int y) const;
    // Parses a binary PPM (P6, maxval 255); nothing when it is not one.
    static std::optional<Image> from_ppm(const std::string& bytes);
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
};

struct Button {
    Rect rect;
    bool primary = false;
};

// Every push button in the picture, top to bottom, then left to right.
std::vector<Button> find_buttons(const Image& image);

// The boxes of the checked auto-update check box's fill (there is at most
// one; about 16 by 16).
std::optional<Rect> find_checked_box(const Image& image);
// Whether the check box found earlier at `box` is checked now (filled), or
// unchecked (white with a frame-coloured border); nothing when neither.
std::optional<bool> box_checked(const Image& image, const Rect& box);

// Whether a progress bar's track (at least 96 points of the track colour in
// one row) is shown.
bool shows_progress_bar(const Image& image);

// The screens this test can tell apart.
enum class Screen {
    other,     // no buttons: checking, up to date, launching, ...
    offer,     // three buttons in one row at the bottom, the rightmost primary
    error,     // two secondary buttons, one above the other
    progress,  // one secondary button at the bottom beside a progress bar
};
Screen classify(const Image& image);
std::string describe(Screen screen);
std::string describe(const std::vector<Button>& buttons);

}  // namespace ostrel::e2e
