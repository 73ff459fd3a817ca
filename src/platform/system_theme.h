#pragma once
// The pieces of system_theme() (platform.h), for whoever needs them apart:
// the desktop's colour scheme as the XDG desktop portal publishes it on the
// session bus, and the GTK_THEME variable that older desktops set.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace ostrel::platform {

// The longest a start may wait for the portal: a session bus that is
// missing, slow, or has no portal never holds the window back longer.
inline constexpr std::chrono::milliseconds kPortalTimeout{100};

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR when there is one. Nothing when neither names a
// bus; an address that would start a bus of its own ("autolaunch:") counts
// as none.
std::optional<std::string> session_bus_address();

// The portal's "color-scheme" in the namespace "org.freedesktop.appearance"
// (org.freedesktop.portal.Settings.Read): 0 no preference, 1 prefer dark,
// 2 prefer light. Nothing when the bus cannot be reached, no portal answers
// within `timeout` (counted from the call, connecting included), or the
// answer is not a number.
std::optional<std::uint32_t> portal_color_scheme(const std::string& bus_address, std::chrono::milliseconds timeout);

// The theme these say, the portal first: 1 dark and 2 light; without a
// preference there, a GTK_THEME of "name:dark" or ending in "-dark" is
// dark and "name:light" light; otherwise nothing is known.
SystemTheme theme_from(std::optional<std::uint32_t> color_scheme, const std::optional<std::string>& gtk_theme);

}  // namespace ostrel::platform
