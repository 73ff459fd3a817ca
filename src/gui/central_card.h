#pragma once
// The central card: the logo and the screen of one AppState, drawn inside
// the window's central panel. It is drawn anew every frame from the
// snapshot it is handed (never from app.state, so the mock-up can hand it a
// made-up state) and returns the user's choice of this frame.
//
// Besides drawing it may arm app.auto_update_at, change app.config's
// auto_update, and its progress row's Cancel sets app.cancel itself.

#include "gui/app_state.h"
#include "gui/ui_action.h"
#include "gui/window_shell.h"

namespace ostrel::gui {

class LauncherApp;

// Draws into the current ImGui window. `ctx` gives the frame's time (for
// the countdown label) and takes the repaint requests of animated pieces.
UiAction central_card(LauncherApp& app, FrameContext& ctx, const AppState& snapshot, bool dark);

}  // namespace ostrel::gui
