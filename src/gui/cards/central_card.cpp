#include <algorithm>
#include <cmath>

#include "gui/cards/interact.h"
#include "gui/cards/status_card.h"

namespace ostrel::gui {

UiAction draw_central_card(CardContext& ctx, const AppState& snapshot, bool dark) {
    Ui ui = window_ui(Flow::TopDown, Cross::Start);

    if (const Texture* logo = dark ? ctx.logo_dark : ctx.logo_light) {
        ui.add_space(kSpaceAboveLogo);
        const float width = logo_width(logo->width, logo->height);
        const Rect strip = ui.allocate({ui.available_width(), kLogoHeight});
        const float left = strip.min.x + std::max((strip.width() - width) * 0.5f, 0.0f);
        const Rect r = round_to_points(Rect{{left, strip.min.y}, {left + width, strip.min.y + kLogoHeight}});
        ImGui::GetWindowDrawList()->AddImage(logo->imgui_id(), r.min, r.max);
        log_item(DrawnItem::Kind::Image, logo->name, r);
    }

    Ui screen = ui.rest(Flow::TopDown, Cross::Start);
    screen.add_space(kSpaceAboveScreen);
    Ui column = screen.rest(Flow::TopDown, Cross::Center);
    log_item(DrawnItem::Kind::Area, "screen", column.max_rect());
    begin_input_gate(ctx.now, ctx.presses_count_from);
    begin_focus_ring();
    // Each screen's widgets are its own: the download's Cancel and the
    // offer's Cancel, on the same spot, are two items to the toolkit, and
    // neither focus nor a held press passes from one to the other.
    ImGui::PushID(static_cast<int>(snapshot.index()));
    if (ctx.new_card) focus_new_card();
    const UiAction action = status_card(ctx, snapshot, dark, column);
    ImGui::PopID();
    end_focus_ring();
    end_input_gate();
    return action;
}

}  // namespace ostrel::gui
