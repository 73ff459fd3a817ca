#pragma once
// The mock-up: every screen of the window with made-up data, chosen from a
// control panel along the bottom edge, in either theme, without a release
// service, a download or an installed product. The window is 44 points
// taller in this mode, so the central card keeps the area it has normally.

#include <cstddef>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "gui/app_state.h"
#include "platform/platform.h"

namespace ostrel::gui {

inline constexpr float kMockupPanelHeight = 44.0f;
// The panel's inner margin: 8 points left and right, 2 top and bottom.
inline constexpr float kMockupPanelMarginX = 8.0f;
inline constexpr float kMockupPanelMarginY = 2.0f;
inline constexpr float kMockupItemSpacing = 6.0f;
// The made-up states, in the order the panel offers them.
enum class MockupScenario : std::uint8_t {
    Checking,
    Downloading,
    Extracting,
    Launching,
    Offline,
    UpToDate,
    Error,
    UpdatingLauncher,
    UpdateFailed,
    UpdateAvailable,
};
inline constexpr std::size_t kMockupScenarioCount = 10;

// The made-up state of `scenario`, with `version` as the version it shows.
AppState mockup_state(MockupScenario scenario, const std::string& version);

// The theme choice of the panel. System follows the system, where an
// unknown system theme counts as light.
enum class MockupTheme : std::uint8_t { System, Light, Dark };
bool mockup_dark(MockupTheme theme_override, platform::SystemTheme system);

// Whether Escape was pressed in this frame; key repeats count, releases
// and modifiers do not.
bool escape_pressed();

// The controls of the panel, into the current ImGui window: one row of
// items that wraps when the width runs out, "Close" at the right end of its
// line. The selectors write the three fields at once, so entries drawn
// after a click already show the new value. Returns whether "Close" was
// clicked in this frame.
bool mockup_panel(ImU32 label_colour, bool& imagej_mode, MockupTheme& theme_override,
                  MockupScenario& mockup_scenario);

}  // namespace ostrel::gui
