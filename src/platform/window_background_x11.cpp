#include "platform/window_background.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// Xlib's name for its return codes would hide the program's own Status.
#undef Status

namespace ostrel::platform {

Status set_window_background(GLFWwindow* window, WindowColour colour) {
    Display* display = glfwGetX11Display();
    const Window native = window ? glfwGetX11Window(window) : None;
    if (!display || native == None) return Error{"the window has no X11 window"};
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, native, &attributes)) return Error{"the X11 window cannot be read"};
    // The colour map gives the pixel value of the colour in the window's
    // own visual, whatever its depth and channel order.
    XColor pixel{};
    pixel.red = static_cast<unsigned short>(colour.r * 257);
    pixel.green = static_cast<unsigned short>(colour.g * 257);
    pixel.blue = static_cast<unsigned short>(colour.b * 257);
    pixel.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, attributes.colormap, &pixel)) return Error{"the background colour cannot be allocated"};
    XSetWindowBackground(display, native, pixel.pixel);
    return {};
}

}  // namespace ostrel::platform
