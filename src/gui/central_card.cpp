// The seam between the application object and the screens: the cards see
// the window only through a CardContext, filled here from LauncherApp in
// every frame, so that they can be drawn and tested without it.

#include "gui/central_card.h"

#include "gui/cards/card_context.h"
#include "gui/cards/layout.h"
#include "gui/cards/status_card.h"
#include "gui/launcher_app.h"

namespace ostrel::gui {

UiAction central_card(LauncherApp& app, FrameContext& ctx, const AppState& snapshot, bool dark) {
    CardContext card;
    card.logo_light = app.logo_light.get();
    card.logo_dark = app.logo_dark.get();
    card.icons = app.icons ? &*app.icons : nullptr;
    card.config = &app.config;
    card.auto_update_at = &app.auto_update_at;
    card.auto_update_allowed = app.auto_update_allowed;
    card.mockup = app.mockup;
    card.cancel = app.cancel;
    card.now = ctx.now();
    // In the mock-up the user picks each screen and nothing acts on a
    // choice; in the window a card may come in under the user's pointer,
    // and one of the same kind looks no different to the toolkit.
    if (!app.mockup) {
        if (app.drawn_card && *app.drawn_card != app.cards_put_up) {
            card.new_screen = true;
            app.presses_count_from = card.now + kDoubleClickTime;
        }
        app.drawn_card = app.cards_put_up;
        card.presses_count_from = app.presses_count_from;
    }

    const UiAction action = draw_central_card(card, snapshot, dark);
    // The spinner and the indeterminate bar move by themselves; the window
    // draws only on request, so each frame that shows one asks for the next.
    if (take_animation_request()) ctx.request_repaint();
    return action;
}

}  // namespace ostrel::gui
