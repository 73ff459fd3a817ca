#pragma once
// Window content for tests of the window itself: an empty panel that fills
// the window, so the shell can be started and measured on its own.

#include <memory>

#include "gui/window_shell.h"

namespace ostrel::gui {

std::unique_ptr<App> make_empty_panel_app();

}  // namespace ostrel::gui
