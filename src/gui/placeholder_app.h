#pragma once
// A stand-in for the launcher's window content: an empty panel that fills
// the window. It lets the window itself be started and looked at before the
// real screens exist.

#include <memory>

#include "gui/window_shell.h"

namespace ostrel::gui {

std::unique_ptr<App> make_placeholder_app();

}  // namespace ostrel::gui
