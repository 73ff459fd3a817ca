/*
 * Decodes an in-memory image through stb_image into an owned RGBA buffer, and turns decoder
 * failures into error results that carry stb_image's reason.
 */
#include "gui/png_image.h"

#include <climits>
#include <cstring>
#include <memory>

#include <stb_image.h>

namespace ostrel::gui {

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> data) {
    // The length is passed to stb_image as an int, so longer input is refused before that cast.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return Error{"image too large"};
    // stb_image reads its input through the pointer even for an empty span.
    static const std::uint8_t no_data = 0;
    const std::uint8_t* bytes = data.empty() ? &no_data : data.data();

    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels makes stb_image convert any stored layout to RGBA. The unique_ptr
    // frees the decoder's buffer on every return.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(bytes, static_cast<int>(data.size()), &width, &height, &channels, 4), &stbi_image_free);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return Error{reason ? reason : "unknown image decoding error"};
    }
    RgbaImage image;
    image.width = width;
    image.height = height;
    // For example, a 2×3 image gives 2·3·4 = 24 bytes.
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    image.pixels.assign(pixels.get(), pixels.get() + size);
    return image;
}

}  // namespace ostrel::gui
