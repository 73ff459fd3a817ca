#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::gui {

// A decoded picture: 8-bit RGBA, row after row from the top, no padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace ostrel::gui
