#pragma once
// The pieces of SystemThemeWatch (platform.h), for whoever needs them apart:
// where the session bus is, how long a start waits for the XDG desktop
// portal on it, and how the portal's colour scheme and the GTK_THEME
// variable that older desktops set make a theme.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace ostrel::platform {

// The longest a start may wait for the portal's first answer: a session bus
// that is missing, slow, or has no portal never holds the window back longer.
// An answer that comes later is still heeded.
inline constexpr std::chrono::milliseconds kPortalTimeout{100};

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR when there is one. Nothing when neither names a
// bus; an address that would start a bus of its own ("autolaunch:") counts
// as none.
std::optional<std::string> session_bus_address();

// The theme these say. `color_scheme` is the portal's "color-scheme" in the
// namespace "org.freedesktop.appearance" (0 no preference, 1 prefer dark,
// 2 prefer light), nothing when no portal answered; it decides first. Without
// a preference there, a GTK_THEME of "name:dark" or ending in "-dark" is
// dark and "name:light" light; otherwise nothing is known.
SystemTheme theme_from(std::optional<std::uint32_t> color_scheme, const std::optional<std::string>& gtk_theme);

}  // namespace ostrel::platform
