// Draws the launcher's artwork: the window icon, the two logos and the
// toolbar icons, written as 8-bit RGBA PNG files with transparent
// backgrounds. Runs at build time:
//
//   generate_artwork <font.ttf> <output folder>
//
// The word in the logos is set in the window's own font, so the logo and the
// interface share one typeface.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb_truetype.h>

#include "raster.h"
#include "png_writer.h"

using namespace artwork;

namespace {

constexpr double pi = 3.141592653589793;

// The window icon's file is kept at a fixed length so that its size stays
// the same from build to build whatever the encoder's mood.
constexpr std::size_t window_icon_file_size = 25198;

const Colour brand = rgb(58, 104, 222);
const Colour mark_white = rgb(255, 255, 255);

// --- the logo mark: an "O" that is also an ostrich seen from the side --------

// Draws the mark into the disk of radius r around c.
void draw_mark(Canvas& canvas, Vec c, double r) {
    auto at = [&](double ux, double uy) { return c + Vec{ux, uy} * r; };
    canvas.fill([&](Vec p) { return circle(p, c, r); }, brand);

    Vec body = at(-0.10, 0.16);
    Vec head = at(0.40, -0.55);
    canvas.fill(
        [&](Vec p) {
            double d = ring(p, body, 0.46 * r, 0.16 * r);
            d = unite(d, capsule(p, at(0.20, -0.14), at(0.37, -0.50), 0.085 * r));
            d = unite(d, circle(p, head, 0.135 * r));
            d = unite(d, polygon(p, {at(0.48, -0.64), at(0.70, -0.55), at(0.48, -0.47)}));
            return subtract(d, circle(p, at(0.43, -0.58), 0.038 * r));  // the eye
        },
        mark_white);
}

std::vector<std::uint8_t> window_icon() {
    Canvas canvas(512, 512);
    draw_mark(canvas, {256, 256}, 248);
    return canvas.rgba();
}

// --- the word ---------------------------------------------------------------

struct Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
};

bool load_font(const std::filesystem::path& path, Font& font) {
    std::ifstream in(path, std::ios::binary);
    font.data.assign(std::istreambuf_iterator<char>(in), {});
    return !font.data.empty() && stbtt_InitFont(&font.info, font.data.data(), 0) != 0;
}

double word_width(const Font& font, const std::string& word, double scale) {
    double width = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        int advance = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&font.info, word[i], &advance, &lsb);
        width += advance * scale;
        if (i + 1 < word.size()) width += stbtt_GetCodepointKernAdvance(&font.info, word[i], word[i + 1]) * scale;
    }
    return width;
}

// Sets `word` with its baseline at y, starting at x. `bold` thickens every
// stroke by that many pixels, since the embedded font carries only its
// regular outlines for a rasteriser without variation support.
void draw_word(Canvas& canvas, const Font& font, const std::string& word, double x, double y, double scale,
               Colour colour, int bold) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        int w = 0, h = 0, xoff = 0, yoff = 0;
        double fx = x - std::floor(x);
        unsigned char* bitmap = stbtt_GetCodepointBitmapSubpixel(&font.info, static_cast<float>(scale),
                                                                 static_cast<float>(scale), static_cast<float>(fx),
                                                                 0.0f, word[i], &w, &h, &xoff, &yoff);
        int ox = static_cast<int>(std::floor(x)) + xoff;
        int oy = static_cast<int>(std::lround(y)) + yoff;
        for (int py = -bold; py < h + bold; ++py) {
            for (int px = -bold; px < w + bold; ++px) {
                int best = 0;
                for (int dy = -bold; dy <= bold; ++dy) {
                    for (int dx = -bold; dx <= bold; ++dx) {
                        if (dx * dx + dy * dy > bold * bold) continue;
                        int sx = px + dx, sy = py + dy;
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                        best = std::max(best, static_cast<int>(bitmap[sy * w + sx]));
                    }
                }
                if (best > 0) canvas.blend(ox + px, oy + py, colour, best / 255.0);
            }
        }
        stbtt_FreeBitmap(bitmap, nullptr);

        int advance = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&font.info, word[i], &advance, &lsb);
        x += advance * scale;
        if (i + 1 < word.size()) x += stbtt_GetCodepointKernAdvance(&font.info, word[i], word[i + 1]) * scale;
    }
}

// The mark at the left, the product's name beside it, both centred on the
// image's height and scaled to fill its width.
std::vector<std::uint8_t> logo(const Font& font, int width, int height, Colour text) {
    Canvas canvas(width, height);
    double h = height;
    double margin = 0.05 * h;
    double mark_r = (h - 2 * margin) / 2;
    draw_mark(canvas, {margin + mark_r, h / 2}, mark_r);

    const std::string word = "Ostrel";
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBox(&font.info, 'O', &x0, &y0, &x1, &y1);
    double text_left = margin + 2 * mark_r + 0.16 * h;
    double available = width - text_left - margin;
    double scale = 0.56 * h / (y1 - y0);
    scale = std::min(scale, scale * available / word_width(font, word, scale));
    double cap = (y1 - y0) * scale;
    int bold = std::max(1, static_cast<int>(std::lround(0.012 * h)));
    draw_word(canvas, font, word, text_left, h / 2 + cap / 2, scale, text, bold);
    return canvas.rgba();
}

// --- the icons --------------------------------------------------------------
// Drawn on a 24-unit grid with 2-unit strokes, then scaled to the pixel size.

using IconShape = double (*)(Vec p);  // p in grid units; distance in grid units

double info_icon(Vec p) {
    double d = ring(p, {12, 12}, 9, 1);
    d = unite(d, circle(p, {12, 7.6}, 1.35));
    return unite(d, capsule(p, {12, 11}, {12, 16.5}, 1));
}

double download_icon(Vec p) {
    double d = capsule(p, {12, 3.5}, {12, 14.5}, 1);
    d = unite(d, capsule(p, {7.5, 10}, {12, 14.5}, 1));
    d = unite(d, capsule(p, {16.5, 10}, {12, 14.5}, 1));
    d = unite(d, capsule(p, {4, 16}, {4, 19.5}, 1));
    d = unite(d, capsule(p, {20, 16}, {20, 19.5}, 1));
    return unite(d, capsule(p, {4, 19.5}, {20, 19.5}, 1));
}

double search_icon(Vec p) {
    double d = ring(p, {10.5, 10.5}, 6.5, 1);
    return unite(d, capsule(p, {15.6, 15.6}, {20, 20}, 1.3));
}

double close_icon(Vec p) {
    double d = capsule(p, {6.5, 6.5}, {17.5, 17.5}, 1.1);
    return unite(d, capsule(p, {17.5, 6.5}, {6.5, 17.5}, 1.1));
}

double gear_icon(Vec p) {
    Vec c{12, 12};
    double d = circle(p, c, 6.9);
    for (int k = 0; k < 8; ++k) {
        double a = k * pi / 4;
        Vec q = p - c;
        Vec r{q.x * std::cos(a) + q.y * std::sin(a), -q.x * std::sin(a) + q.y * std::cos(a)};
        d = unite(d, rounded_box(r, {8.4, 0}, {1.9, 1.7}, 0.6));
    }
    return subtract(d, circle(p, c, 3));
}

double reload_icon(Vec p) {
    Vec c{12, 12};
    const double r = 7;
    const double a0 = -pi / 4;      // where the stroke begins, upper right
    const double a1 = 1.5 * pi;     // where it ends, at the top, in its arrow
    double d = arc(p, c, r, 1, a0, a1);
    Vec end = c + Vec{std::cos(a1), std::sin(a1)} * r;
    Vec along{-std::sin(a1), std::cos(a1)};  // direction of travel at the end
    Vec out{std::cos(a1), std::sin(a1)};
    return unite(d, polygon(p, {end + along * 4.2, end + out * 3.6 - along * 0.6, end - out * 3.6 - along * 0.6}));
}

std::vector<std::uint8_t> icon(IconShape shape, int size, Colour colour) {
    Canvas canvas(size, size);
    double unit = size / 24.0;
    canvas.fill([&](Vec p) { return shape(p * (1 / unit)) * unit; }, colour);
    return canvas.rgba();
}

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool write_png(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
    return write_file(path, encode_png(width, height, rgba));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: generate_artwork <font.ttf> <output folder>\n");
        return 2;
    }
    Font font;
    if (!load_font(argv[1], font)) {
        std::fprintf(stderr, "generate_artwork: cannot read the font %s\n", argv[1]);
        return 1;
    }
    const std::filesystem::path out = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);

    bool ok = true;

    auto icon_png = encode_png(512, 512, window_icon());
    auto padded = pad_png(icon_png, window_icon_file_size, "Ostrel Launcher");
    if (!padded) {
        std::fprintf(stderr, "generate_artwork: the window icon needs %zu bytes, more than %zu\n", icon_png.size(),
                     window_icon_file_size);
        return 1;
    }
    ok &= write_file(out / "window-icon.png", *padded);

    ok &= write_png(out / "ostrel-logo-light.png", 1024, 291, logo(font, 1024, 291, rgb(28, 32, 42)));
    ok &= write_png(out / "ostrel-logo-dark.png", 923, 253, logo(font, 923, 253, rgb(232, 234, 240)));

    struct Kind {
        const char* name;
        IconShape shape;
    };
    const Kind kinds[] = {{"info", info_icon},   {"download", download_icon}, {"search", search_icon},
                          {"close", close_icon}, {"gear", gear_icon},         {"reload", reload_icon}};
    struct Theme {
        const char* name;
        Colour colour;
    };
    // Dark strokes for the light theme's white panels, light ones for the dark.
    const Theme themes[] = {{"light", rgb(58, 62, 72)}, {"dark", rgb(206, 208, 214)}};
    for (const Theme& theme : themes) {
        for (int size : {16, 24}) {
            for (const Kind& kind : kinds) {
                // The close icon is only ever drawn small; the large set borrows it.
                if (size == 24 && std::string(kind.name) == "close") continue;
                std::string file = std::string("icon-") + kind.name + "-" + theme.name + "-" + std::to_string(size) + ".png";
                ok &= write_png(out / file, size, size, icon(kind.shape, size, theme.colour));
            }
        }
    }
    if (!ok) {
        std::fprintf(stderr, "generate_artwork: cannot write into %s\n", out.string().c_str());
        return 1;
    }
    return 0;
}
