/*
 * Tests the PNG decoder by encoding small images in memory with stb_image_write and decoding them
 * with decode_png_rgba. RGBA input must come back byte for byte, row after row. RGB input must be
 * widened to opaque RGBA, and grey-with-alpha input must have its grey copied into red, green and
 * blue. Empty input, bytes that are not PNG, and a truncated file must each give an error with a
 * non-empty reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <stb_image_write.h>

#include "gui/png_image.h"

namespace ostrel::gui {
namespace {

std::vector<std::uint8_t> encode(int w, int h, int channels, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        },
        &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

TEST(DecodePng, KeepsRgbaPixelsRowAfterRow) {
    // Alpha values of 255, 128 and 0 appear, so colour has to survive unchanged under every level
    // of coverage.
    std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto image = decode_png_rgba(encode(3, 2, 4, pixels));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image.value().width, 3);
    EXPECT_EQ(image.value().height, 2);
    EXPECT_EQ(image.value().pixels, pixels);
}

TEST(DecodePng, GivesOpaqueRgbaForImagesWithoutAlpha) {
    auto image = decode_png_rgba(encode(2, 1, 3, {10, 20, 30, 40, 50, 60}));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image.value().pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));

    // Two channels are grey and alpha: grey 7 becomes 7, 7, 7 and alpha 99 is kept.
    auto grey = decode_png_rgba(encode(1, 1, 2, {7, 99}));
    ASSERT_TRUE(grey) << grey.error();
    EXPECT_EQ(grey.value().pixels, (std::vector<std::uint8_t>{7, 7, 7, 99}));
}

TEST(DecodePng, ReportsTheDecodersReason) {
    auto empty = decode_png_rgba({});
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().empty());

    std::vector<std::uint8_t> junk(64, 0x42);
    auto not_an_image = decode_png_rgba(junk);
    ASSERT_FALSE(not_an_image);
    EXPECT_FALSE(not_an_image.error().empty());

    auto png = encode(8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 200));
    // Half of the file keeps the header but loses the image data and the end of the file.
    png.resize(png.size() / 2);
    auto truncated = decode_png_rgba(png);
    ASSERT_FALSE(truncated);
    EXPECT_FALSE(truncated.error().empty());
}

}  // namespace
}  // namespace ostrel::gui
