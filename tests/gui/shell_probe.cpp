// Opens the launcher's window with an empty panel as content and the
// launcher's window options, for the window tests to look at from outside.
//   ostrel_shell_probe [--mockup]

#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "empty_panel_app.h"
#include "gui/png_image.h"
#include "gui/window_shell.h"

int main(int argc, char** argv) {
    bool mockup = argc > 1 && std::strcmp(argv[1], "--mockup") == 0;
    using namespace ostrel::gui;
    WindowSize size{520, mockup ? 464.0f : 420.0f};
    WindowOptions options{"Ostrel Launcher", size, size, size, false, std::nullopt};
    auto icon = decode_png_rgba(ostrel::assets::window_icon_png());
    if (icon) {
        options.icon = std::move(icon).value();
    } else {
        std::fprintf(stderr, "Failed to decode window icon: %s\n", icon.error().c_str());
    }
    auto status = run_native("Ostrel Launcher", options, [](FrameContext&) { return make_empty_panel_app(); });
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
