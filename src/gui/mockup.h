#pragma once
// The mock-up: every screen of the window with made-up data, chosen from a
// control panel along the bottom edge, in either theme, without a release
// service, a download or an installed product. The window is 44 points
// taller in this mode, so the central card keeps the area it has normally.

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/app_state.h"
#include "platform/platform.h"

namespace ostrel::gui {

inline constexpr float kMockupPanelHeight = 44.0f;
// The panel's inner margin: 8 points left and right, 2 top and bottom.
inline constexpr float kMockupPanelMarginX = 8.0f;
inline constexpr float kMockupPanelMarginY = 2.0f;
inline constexpr float kMockupItemSpacing = 6.0f;
inline constexpr std::uint8_t kMockupScenarioCount = 10;

// The selector text of each made-up state, scenario 0 to 9.
std::string_view mockup_scenario_name(std::uint8_t scenario);

// The made-up state of `scenario`, with `version` as the version it shows.
AppState mockup_state(std::uint8_t scenario, const std::string& version);

// The theme choice of the panel: 0 follows the system (an unknown system
// theme counts as light), 1 is light, 2 dark.
bool mockup_dark(std::uint8_t theme_override, platform::SystemTheme system);

// Whether Escape was pressed in this frame; key repeats count, releases
// and modifiers do not.
bool escape_pressed();

// The controls of the panel, into the current ImGui window: one row of
// items that wraps when the width runs out, "Close" at the right end of its
// line. The selectors write the three fields at once, so entries drawn
// after a click already show the new value. Returns whether "Close" was
// clicked in this frame.
bool mockup_panel(ImU32 label_colour, bool& imagej_mode, std::uint8_t& theme_override,
                  std::uint8_t& mockup_scenario);

}  // namespace ostrel::gui
