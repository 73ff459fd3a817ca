// The embedded artwork and font: present, of the sizes the window expects,
// 8-bit RGBA with transparent backgrounds, and drawn in the right colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <stb_truetype.h>

#include "assets/assets.h"
#include "gui/png_image.h"

namespace ostrel {
namespace {

using assets::Bytes;

// Reads four bytes as a big-endian number, as PNG and TrueType store them; for example the bytes
// 00 01 00 00 give 0x00010000.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The PNG header as the file states it, before any decoder converts.
struct PngHeader {
    // All fields stay zero when the bytes are not a PNG, so every header expectation then fails.
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
};

// Returns an all-zero header when the input is shorter than 33 bytes or does not start with the
// PNG signature and IHDR. The 33 bytes are 8 of signature, 8 of chunk length and type, 13 of IHDR
// data and 4 of CRC. Within the IHDR data, width is at 16, height at 20, bit depth at 24, colour
// type at 25 and interlace at 28.
PngHeader read_header(Bytes png) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    PngHeader h;
    if (png.size() < 33 || std::memcmp(png.data(), signature, 8) != 0) return h;
    if (std::memcmp(png.data() + 12, "IHDR", 4) != 0) return h;
    h.width = be32(png.data() + 16);
    h.height = be32(png.data() + 20);
    h.bit_depth = png[24];
    h.colour_type = png[25];
    h.interlace = png[28];
    return h;
}

// The index is (y * width + x) * 4 + 3; for example x 1, y 2 and width 512 give 4103. There is no
// bounds check, so callers keep x and y inside the image.
std::uint8_t alpha_at(const gui::RgbaImage& image, int x, int y) {
    return image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
}

// The mean brightness (0..255) of the pixels at least `min_alpha` covered,
// and their count.
std::pair<double, int> solid_brightness(const gui::RgbaImage& image, int min_alpha = 250) {
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        // Skipping pixels with little coverage keeps transparent background and anti-aliased edges
        // out of the mean.
        if (image.pixels[i + 3] < min_alpha) continue;
        // Brightness is the plain mean of red, green and blue; for example 30, 60 and 90 give 60.
        sum += (image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2]) / 3.0;
        ++count;
    }
    // When no pixel is covered, the result is 0.0 with a count of 0, which avoids dividing by
    // zero.
    return {count ? sum / count : 0.0, count};
}

// Checks one embedded PNG against the expectations every image shares.
gui::RgbaImage expect_rgba_png(Bytes png, int width, int height, const std::string& what) {
    // Labels every failure below with the asset's name.
    SCOPED_TRACE(what);
    EXPECT_FALSE(png.empty());
    // The header is read from the raw bytes because the decoder always returns RGBA, so its output
    // cannot show how the file itself is stored.
    PngHeader h = read_header(png);
    EXPECT_EQ(h.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(h.height, static_cast<std::uint32_t>(height));
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, 6) << "RGBA";
    EXPECT_EQ(h.interlace, 0);

    auto decoded = gui::decode_png_rgba(png);
    // On failure an empty image with width 0 is returned, and callers check the width before
    // indexing.
    if (!decoded) {
        ADD_FAILURE() << decoded.error();
        return {};
    }
    gui::RgbaImage image = std::move(decoded).value();
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(width) * height * 4);
    // Returns early on a size mismatch, so the corner reads below stay in bounds.
    if (image.width != width || image.height != height) return image;
    // All four corners fully transparent shows that the background is transparent.
    EXPECT_EQ(alpha_at(image, 0, 0), 0);
    EXPECT_EQ(alpha_at(image, width - 1, 0), 0);
    EXPECT_EQ(alpha_at(image, 0, height - 1), 0);
    EXPECT_EQ(alpha_at(image, width - 1, height - 1), 0);
    return image;
}

TEST(EmbeddedArtwork, WindowIconIsTheFixedSizeMarkOnTransparency) {
    Bytes png = assets::window_icon_png();
    // The exact byte count pins the embedded file.
    EXPECT_EQ(png.size(), 25198u);
    gui::RgbaImage image = expect_rgba_png(png, 512, 512, "window icon");
    // Stops before any pixel is indexed if decoding failed.
    ASSERT_EQ(image.width, 512);
    EXPECT_EQ(alpha_at(image, 256, 256), 255) << "the mark fills the middle";
    // Over half the pixels, that is more than 131072, are at least 250 covered.
    EXPECT_GT(solid_brightness(image).second, 512 * 512 / 2);
    // Anti-aliased: the disk's rim has partly covered pixels.
    int partial = 0;
    // Counts alpha strictly between 0 and 255; each comparison adds 0 or 1.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) partial += image.pixels[i] > 0 && image.pixels[i] < 255;
    EXPECT_GT(partial, 100);
}

TEST(EmbeddedArtwork, LogosHaveTheirSizesAndTheirThemesTextColour) {
    // The two themes' logos differ in size: 1024 by 291 for light and 923 by 253 for dark.
    gui::RgbaImage light = expect_rgba_png(assets::logo_png(false), 1024, 291, "light logo");
    gui::RgbaImage dark = expect_rgba_png(assets::logo_png(true), 923, 253, "dark logo");
    ASSERT_EQ(light.width, 1024);
    ASSERT_EQ(dark.width, 923);

    // The word stands in the right-hand part, dark on light panels and light
    // on dark ones.
    auto word_brightness = [](const gui::RgbaImage& image) {
        // The copy holds columns from width / 2 onward, width / 2 of them; for 923 that is 461
        // columns starting at column 461.
        gui::RgbaImage right{image.width / 2, image.height, {}};
        for (int y = 0; y < image.height; ++y) {
            // The offset of row y at column width / 2, at 4 bytes a pixel.
            auto row = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + image.width / 2) * 4;
            right.pixels.insert(right.pixels.end(), row, row + right.width * 4);
        }
        return solid_brightness(right);
    };
    auto [light_word, light_count] = word_brightness(light);
    auto [dark_word, dark_count] = word_brightness(dark);
    // More than 1000 solid pixels means the mean comes from the word, not from a few stray pixels.
    EXPECT_GT(light_count, 1000);
    EXPECT_GT(dark_count, 1000);
    EXPECT_LT(light_word, 80);
    EXPECT_GT(dark_word, 180);
}

struct IconCase {
    std::string kind;
    std::string theme;
    int size;
};

// Sizes are the outer loop, then themes, then kinds: 2 × 2 × 6 = 24 cases.
std::vector<IconCase> all_icon_textures() {
    std::vector<IconCase> cases;
    for (int size : {16, 24})
        for (const char* theme : {"light", "dark"})
            for (const char* kind : {"info", "download", "search", "close", "gear", "reload"})
                cases.push_back({kind, theme, size});
    return cases;
}

TEST(EmbeddedArtwork, EveryIconTextureHasAnImageOfItsSize) {
    auto cases = all_icon_textures();
    ASSERT_EQ(cases.size(), 24u);
    std::vector<const std::uint8_t*> distinct;
    for (const IconCase& c : cases) {
        // For example "icon-gear-dark-24".
        std::string name = "icon-" + c.kind + "-" + c.theme + "-" + std::to_string(c.size);
        int pixels = (c.kind == "close") ? 16 : c.size;  // the large set borrows the small close icon
        Bytes png = assets::icon_png(name);
        gui::RgbaImage image = expect_rgba_png(png, pixels, pixels, name);
        // A failed decode or wrong size has already been reported, so the brightness checks are
        // skipped.
        if (image.width != pixels) continue;
        // Small icons are thin strokes: count what is mostly covered.
        auto [brightness, solid] = solid_brightness(image, 128);
        // More covered pixels than one row's width.
        EXPECT_GT(solid, pixels) << name << " draws something";
        if (c.theme == "light") {
            EXPECT_LT(brightness, 100) << name << " is dark on the light theme's panels";
        } else {
            EXPECT_GT(brightness, 160) << name << " is light on the dark theme's panels";
        }
        // Images are told apart by the address of their bytes, so names that share one embedded
        // image count once.
        if (std::find(distinct.begin(), distinct.end(), png.data()) == distinct.end()) distinct.push_back(png.data());
    }
    // Two 24-pixel close icons reuse the 16-pixel ones: 24 - 2 = 22.
    EXPECT_EQ(distinct.size(), 22u) << "24 textures from 22 images";
    EXPECT_EQ(assets::icon_png("icon-close-dark-24").data(), assets::icon_png("icon-close-dark-16").data());
    EXPECT_EQ(assets::icon_png("icon-close-light-24").data(), assets::icon_png("icon-close-light-16").data());
}

TEST(EmbeddedArtwork, UnknownIconNamesGiveNothing) {
    // Each name breaks the icon-kind-theme-size pattern: empty, unknown size 32, unknown kind,
    // unknown theme, another asset's name, or a file extension.
    for (const char* name : {"", "icon-", "icon-info-light-32", "icon-bell-light-16", "icon-info-grey-16",
                             "ostrel-logo-light", "ubuntu-variable", "window-icon", "icon-info-light-16.png"}) {
        EXPECT_TRUE(assets::icon_png(name).empty()) << name;
    }
}

TEST(EmbeddedFont, IsTheVariableUbuntuTrueTypeFont) {
    Bytes ttf = assets::ubuntu_variable_parts()[0].ttf;
    ASSERT_GT(ttf.size(), 12u);
    EXPECT_EQ(be32(ttf.data()), 0x00010000u) << "TrueType outlines";

    // Look up the table directory for the variation axes.
    std::uint16_t tables = static_cast<std::uint16_t>((ttf[4] << 8) | ttf[5]);
    std::vector<std::string> axes;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::uint8_t* entry = ttf.data() + 12 + 16 * i;
        if (std::memcmp(entry, "fvar", 4) != 0) continue;
        // The record's offset field at +8 locates the fvar table.
        const std::uint8_t* fvar = ttf.data() + be32(entry + 8);
        // The fvar header holds the axis array offset at 4, the axis count at 8 and the axis
        // record size at 10.
        std::uint16_t axes_offset = static_cast<std::uint16_t>((fvar[4] << 8) | fvar[5]);
        std::uint16_t axis_count = static_cast<std::uint16_t>((fvar[8] << 8) | fvar[9]);
        std::uint16_t axis_size = static_cast<std::uint16_t>((fvar[10] << 8) | fvar[11]);
        for (std::size_t a = 0; a < axis_count; ++a) {
            // Each axis record is a 4-byte tag followed by minimum, default and maximum as 16.16
            // fixed-point numbers.
            const std::uint8_t* axis = fvar + axes_offset + a * axis_size;
            axes.emplace_back(reinterpret_cast<const char*>(axis), 4);
            // For example 0x00640000 / 65536 = 100.
            double min = static_cast<std::int32_t>(be32(axis + 4)) / 65536.0;
            double def = static_cast<std::int32_t>(be32(axis + 8)) / 65536.0;
            double max = static_cast<std::int32_t>(be32(axis + 12)) / 65536.0;
            if (axes.back() == "wght") {
                EXPECT_EQ(min, 100);
                EXPECT_EQ(def, 400);
                EXPECT_EQ(max, 800);
            }
            if (axes.back() == "wdth") {
                EXPECT_EQ(min, 75);
                EXPECT_EQ(def, 100);
                EXPECT_EQ(max, 100);
            }
        }
    }
    EXPECT_NE(std::find(axes.begin(), axes.end(), "wght"), axes.end());
    EXPECT_NE(std::find(axes.begin(), axes.end(), "wdth"), axes.end());

    // The rasteriser ImGui uses can read it and finds the Latin letters.
    stbtt_fontinfo info;
    // Offset 0 is the start of the font within the buffer.
    ASSERT_NE(stbtt_InitFont(&info, ttf.data(), 0), 0);
    // Glyph index 0 is the missing-glyph slot, so a nonzero index means the character is mapped.
    for (char c : std::string("Ostrel Launcher 0123456789%")) EXPECT_NE(stbtt_FindGlyphIndex(&info, c), 0) << c;
}

// The parts of the font, one per script, are all there and each maps the
// characters of its script; the character map reader finds exactly the
// characters the rasteriser finds.
TEST(EmbeddedFont, EveryScriptPartIsThereAndItsCharacterMapIsReadInFull) {
    struct Case {
        std::string_view script;
        std::vector<std::uint32_t> has;  // characters of the script
    };
    // Parts are compared by position, so this order is the order the parts must have.
    const std::vector<Case> cases = {
        {"latin", {'A', 'z', 0x00E9, 0x20AC, 0x2026}},
        {"latin-ext", {0x0141, 0x017C, 0x0219, 0x1E9E}},
        {"cyrillic", {0x0414, 0x0430, 0x044F, 0x0401, 0x2116}},
        {"cyrillic-ext", {0x0462, 0x04D8, 0x04E8}},
        {"greek", {0x03A9, 0x03BC, 0x03AD, 0x03C2}},
        {"greek-ext", {0x1F00, 0x1FB6, 0x1FE5}},
    };
    const auto parts = assets::ubuntu_variable_parts();
    ASSERT_EQ(parts.size(), cases.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.script));
        EXPECT_EQ(parts[i].script, c.script);
        Bytes ttf = parts[i].ttf;
        ASSERT_GT(ttf.size(), 12u);
        EXPECT_EQ(be32(ttf.data()), 0x00010000u) << "TrueType outlines";
        stbtt_fontinfo info;
        ASSERT_NE(stbtt_InitFont(&info, ttf.data(), 0), 0);

        const std::vector<assets::CodePointRange> ranges = assets::font_code_points(ttf);
        ASSERT_FALSE(ranges.empty());
        std::vector<std::uint32_t> read;
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            EXPECT_LE(ranges[r].first, ranges[r].last);
            if (r > 0) {
                // Requiring a gap of at least one code point means adjacent ranges must already be
                // merged; after a range ending at 0x5A, the next may start at 0x5C but not at
                // 0x5B.
                EXPECT_GT(ranges[r].first, ranges[r - 1].last + 1) << "disjoint, ascending, not adjacent";
            }
            for (std::uint32_t cp = ranges[r].first; cp <= ranges[r].last; ++cp) read.push_back(cp);
        }
        std::vector<std::uint32_t> found;
        // The scan starts at 1 and stops at 0xFFFF, so equality with `read` also requires the
        // ranges to hold nothing outside 1 to 0xFFFF.
        for (std::uint32_t cp = 1; cp <= 0xFFFF; ++cp) {
            if (stbtt_FindGlyphIndex(&info, static_cast<int>(cp)) != 0) found.push_back(cp);
        }
        EXPECT_EQ(read, found);
        for (std::uint32_t cp : c.has) {
            // A binary search is valid because the ranges were checked ascending, so `read` is
            // sorted.
            EXPECT_TRUE(std::binary_search(read.begin(), read.end(), cp)) << "U+" << std::hex << cp;
        }
        total += read.size();
    }
    EXPECT_GT(total, 1000u) << "over a thousand characters in all, not Latin's 225";
}

TEST(EmbeddedFont, ADamagedCharacterMapGivesNoCharacters) {
    Bytes ttf = assets::ubuntu_variable_parts()[0].ttf;
    ASSERT_GT(ttf.size(), 1000u);
    // Empty input gives no ranges.
    EXPECT_TRUE(assets::font_code_points({}).empty());
    // Cut short at every length up to the character map's end: never a read
    // past the end, and never characters the whole file would not give.
    const auto whole = assets::font_code_points(ttf);
    std::size_t cmap_end = 0;
    const std::uint16_t tables = static_cast<std::uint16_t>((ttf[4] << 8) | ttf[5]);
    for (std::size_t i = 0; i < tables; ++i) {
        const std::uint8_t* entry = ttf.data() + 12 + 16 * i;
        // The character map ends at its offset plus its length.
        if (std::memcmp(entry, "cmap", 4) == 0) cmap_end = be32(entry + 8) + be32(entry + 12);
    }
    ASSERT_GT(cmap_end, 0u);
    ASSERT_LE(cmap_end, ttf.size());
    // Every seventh length from 0 up to the character map's end is tried, each as a separate copy
    // that ends exactly at the cut.
    for (std::size_t size = 0; size < cmap_end; size += 7) {
        std::vector<std::uint8_t> cut(ttf.begin(), ttf.begin() + static_cast<std::ptrdiff_t>(size));
        const auto ranges = assets::font_code_points(cut);
        // A cut file gives either nothing or the complete result, never a partial set.
        EXPECT_TRUE(ranges.empty() || ranges == whole) << size;
    }
    // A prefix ending exactly at the character map's end already gives the full set.
    EXPECT_EQ(assets::font_code_points(ttf.first(cmap_end)), whole);
}

TEST(EmbeddedFont, ItsLicenceTravelsWithTheSources) {
    // The directory comes from the OSTREL_SOURCE_DIR macro the build supplies.
    std::string path = std::string(OSTREL_SOURCE_DIR) + "/assets/fonts/LICENSE-ubuntu-sans.txt";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string text(8192, '\0');
    // Reads at most the first 8192 bytes, so the phrase must appear in that part; the string is
    // shrunk to the count actually read.
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    EXPECT_NE(text.find("UBUNTU FONT LICENCE"), std::string::npos);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The fallback fonts are there, in their order, readable by the rasteriser,
// and between them cover what the window font lacks; their licences travel
// with the sources.
TEST(EmbeddedFont, TheFallbackFontsCoverEmojiSymbolsVietnameseArrowsAndMathematics) {
    // Each font names its licence file and a phrase that file must contain.
    struct Case {
        std::string_view family;
        std::vector<std::uint32_t> has;
        const char* licence;
        const char* licence_text;
    };
    const std::vector<Case> cases = {
        {"Noto Emoji", {0x1F600, 0x1F680, 0x2714, 0x26A0}, "LICENSE-noto-emoji.txt", "SIL OPEN FONT LICENSE"},
        {"DejaVu Sans", {0x1EBF, 0x1EC7, 0x2190, 0x2192, 0x2264, 0x2265, 0x2260, 0x2713, 0x0500, 0xFFFD},
         "LICENSE-dejavu-sans.txt", "Bitstream"},
    };
    const auto fonts = assets::fallback_fonts();
    // Fonts are compared by position, so the emoji font must come before the DejaVu one.
    ASSERT_EQ(fonts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.family));
        EXPECT_EQ(fonts[i].family, c.family);
        Bytes ttf = fonts[i].ttf;
        ASSERT_GT(ttf.size(), 12u);
        EXPECT_EQ(be32(ttf.data()), 0x00010000u) << "TrueType outlines";
        stbtt_fontinfo info;
        ASSERT_NE(stbtt_InitFont(&info, ttf.data(), 0), 0);
        for (std::uint32_t cp : c.has) EXPECT_NE(stbtt_FindGlyphIndex(&info, static_cast<int>(cp)), 0) << std::hex << cp;

        std::string path = std::string(OSTREL_SOURCE_DIR) + "/assets/fonts/" + c.licence;
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        // As above, only the first 8192 bytes of each licence are searched.
        std::string text(8192, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        EXPECT_NE(text.find(c.licence_text), std::string::npos);
    }
}

}  // namespace
}  // namespace ostrel
