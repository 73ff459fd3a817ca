#pragma once
// What the cards need of the application object, as plain references, so
// that they can be drawn from the window's LauncherApp, from the mock-up
// frame and from tests alike. The frame fills one in each time it draws.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "gui/icons.h"
#include "gui/window_shell.h"
#include "messages/messages.h"
#include "settings/settings.h"

namespace ostrel::gui {

// The desktop's double-click time: a screen that has just replaced another
// takes no click whose press came sooner after its first frame.
inline constexpr Clock::duration kDoubleClickTime = std::chrono::milliseconds(500);

struct CardContext {
    const Texture* logo_light = nullptr;
    const Texture* logo_dark = nullptr;
    const IconSet* icons = nullptr;  // null when the window has no icons

    Config* config = nullptr;  // the window's settings; the check box changes auto_update
    std::optional<Clock::time_point>* auto_update_at = nullptr;
    bool auto_update_allowed = true;
    bool mockup = false;
    CancelFlag cancel;  // the running job's flag, set by the progress row's Cancel

    Clock::time_point now{};  // the monotonic time of this frame

    // Set in the first frame of a card that replaced another, of whatever
    // kind; and from when on presses count for the card shown (absent: all
    // of them).
    bool new_screen = false;
    std::optional<Clock::time_point> presses_count_from;

    // How the check box keeps the settings (empty: save_config) and how the
    // change-log link opens its address (empty: the default browser).
    // Failures are not shown.
    std::function<void(const Config&)> save_settings;
    std::function<void(const std::string&)> open_url;

    // The icon of `kind` in the 16- or 24-point group of the theme, or null
    // without icons.
    const Texture* icon16(bool dark, IconKind kind) const { return icons ? icons->small(dark).get(kind).get() : nullptr; }
    const Texture* icon24(bool dark, IconKind kind) const { return icons ? icons->large(dark).get(kind).get() : nullptr; }
};

}  // namespace ostrel::gui
