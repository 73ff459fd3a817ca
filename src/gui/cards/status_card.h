#pragma once
// Everything inside the launcher window's central panel: the logo and the
// screen of the current state.
//
// The words as the code uses them: the central card is all of it, drawn by
// central_card (gui/central_card.h) through draw_central_card here; a screen
// is what one state shows below the logo, drawn by status_card; the update
// card is the offer's screen (update_card.h); CardContext is what the cards
// are given of the application object. Drawn anew in every frame from the state
// snapshot; the only lasting effects are the countdown, the auto-update
// setting and the running job's cancel flag (see CardContext).

#include <optional>

#include "gui/app_state.h"
#include "gui/cards/card_context.h"
#include "gui/cards/layout.h"
#include "gui/ui_action.h"

namespace ostrel::gui {

inline constexpr float kLogoHeight = 100.0f;
inline constexpr float kSpaceAboveLogo = 24.0f;
inline constexpr float kSpaceAboveScreen = 64.0f;
inline constexpr float kWidestUpdateCard = 420.0f;

// The logo's width in points for a texture of w by h pixels drawn 100 points
// high, rounded to a whole point.
float logo_width(int width_px, int height_px);

// The whole card over the current ImGui window's content area. Returns the
// user's choice in this frame.
UiAction draw_central_card(CardContext& ctx, const AppState& snapshot, bool dark);

// The screen of the snapshot's state in the centred column `ui`.
UiAction status_card(CardContext& ctx, const AppState& snapshot, bool dark, Ui& ui);

}  // namespace ostrel::gui
