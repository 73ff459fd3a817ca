#pragma once
// The colour the window system paints a window with where the program has
// not drawn: from the moment the window appears until its first frame
// reaches the screen, and wherever it is uncovered before the next frame.

#include <cstdint>

#include "util/result.h"

struct GLFWwindow;

namespace ostrel::platform {

struct WindowColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const WindowColour&) const = default;
};

// Gives the native window behind the GLFW window `window` the background
// `colour`. Called before the window is shown, the very first pixels of it
// are that colour rather than whatever the screen held there. Fails when
// the window has no X11 window or the colour cannot be had in its colour
// map; the window then keeps the system's default.
Status set_window_background(GLFWwindow* window, WindowColour colour);

}  // namespace ostrel::platform
