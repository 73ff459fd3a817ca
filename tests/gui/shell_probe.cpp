// Opens the launcher's window with an empty panel as content and the window
// options the launcher itself builds, for the window tests to look at from
// outside.
//   ostrel_shell_probe [--mockup]

#include <cstdio>
#include <cstring>

#include "empty_panel_app.h"
#include "gui/window_shell.h"
#include "main/launcher_main.h"

int main(int argc, char** argv) {
    const bool mockup = argc > 1 && std::strcmp(argv[1], "--mockup") == 0;
    using namespace ostrel::gui;
    const WindowOptions options = ostrel::launcher_window_options(mockup);
    auto status = run_native(options.title, options, [](FrameContext&) { return make_empty_panel_app(); });
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
