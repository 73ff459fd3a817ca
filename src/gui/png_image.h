#pragma once
// Decoding of the embedded PNG images into pixels for the window.

#include <cstdint>
#include <span>

#include "gui/rgba_image.h"
#include "util/result.h"

namespace ostrel::gui {

// Decodes an image file (PNG here) to 8-bit RGBA, whatever channels it
// stores. On failure the text is the decoder's own reason.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> data);

}  // namespace ostrel::gui
