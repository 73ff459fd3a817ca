#pragma once
// The update offer: what is installed, what can be had, the change log and
// the auto-update switch; and the row of Cancel, Skip and Update below it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/cards/card_context.h"
#include "gui/cards/layout.h"
#include "gui/ui_action.h"
#include "release/release_info.h"

namespace ostrel::gui {

inline constexpr auto kAutoUpdateDelay = std::chrono::seconds(5);
inline constexpr std::string_view kProductName = "Ostrel";

// "Update ({}s)" while the countdown runs, else "Update".
std::string update_button_label(const std::optional<Clock::time_point>& deadline, Clock::time_point now);

// The card, into the centred top-down column `ui`. `current` is the
// installed version ("unknown" when none is recorded).
void update_card(Ui& ui, std::string_view current, const ReleaseInfo& release, CardContext& ctx, bool dark);

// The button row at the bottom of the bottom-up area `ui`. The choice of this
// frame is written into `action`; when several buttons were clicked, the
// last written (Skip, then Update, then Cancel) stands.
void update_buttons(Ui& ui, const CardContext& ctx, bool dark, UiAction& action);

}  // namespace ostrel::gui
