/*
 * Paints the launcher's push button straight into the window's draw list. button_colors picks the
 * fill, frame and text colours of the role, and icon_text_button does the rest in order: it sizes
 * the button from its label and icon, takes its rectangle from the Ui, registers it through
 * interact(), then paints and logs the fill, frame, icon and label. Nothing is kept between
 * frames; the caller reads the click from the returned response.
 */
#include "gui/cards/icon_text_button.h"

#include <algorithm>

#include "gui/cards/style.h"

namespace ostrel::gui {

ButtonColors button_colors(bool primary, bool dark) {
    const ThemeColours& c = theme_colours(dark);
    // The frame of the primary role is its undimmed fill.
    if (primary) return {c.primary_fill, c.primary_fill, c.strong_text};
    // The secondary role has its own frame stroke over the inactive fill.
    return {c.inactive_fill, c.frame_stroke, c.text};
}

Rgb dimmed(Rgb fill) {
    // Each channel is truncated after scaling: 200 gives 140, and 255 gives 178.5, which becomes
    // 178.
    auto channel = [](int c) { return std::clamp(static_cast<int>(static_cast<float>(c) * kHoverDim), 0, 255); };
    return Rgb{channel(fill.r), channel(fill.g), channel(fill.b)};
}

ButtonResponse icon_text_button(Ui& ui, const Texture* icon, std::string_view label, bool primary, bool dark,
                                std::string_view id) {
    const ButtonColors colors = button_colors(primary, dark);
    const ImVec2 label_size = text_size(label, TextStyle::Button);
    // Example: a label 40 points wide gives 40 + 2×12 = 64 points, or 88 with an icon.
    float width = label_size.x + 2 * kButtonMargin;
    if (icon) width += kButtonIconAdvance;

    ButtonResponse response;
    response.rect = ui.allocate({width, kButtonHeight});
    // With an empty id the label is the ImGui identity, so a label that changes between frames
    // would also change the item's identity.
    response.input = interact(response.rect, id.empty() ? label : id);

    // Only the painting is rounded to whole points; the response keeps the rectangle as laid out.
    const Rect paint = round_to_points(response.rect);
    const Rgb fill = (response.input.hovered || response.input.held) ? dimmed(colors.fill) : colors.fill;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(paint.min, paint.max, to_u32(fill), kButtonRounding);
    // A 1-point line just inside the fill's edge; ImGui strokes along the
    // path, so the path runs half a point in.
    draw->AddRect(paint.min, paint.max, to_u32(colors.frame), kButtonRounding - 0.5f, 0, 1.0f);

    // The margin, then the 16-point icon, whose 24-point advance leaves 8 points before the label.
    float x = paint.min.x + kButtonMargin;
    const float centre = paint.center().y;
    if (icon) {
        const float half = kButtonIconSize * 0.5f;
        const Rect square{{x, centre - half}, {x + kButtonIconSize, centre + half}};
        draw->AddImage(icon->imgui_id(), square.min, square.max);
        log_item(DrawnItem::Kind::Image, icon->name, square);
        x += kButtonIconAdvance;
    }
    const ImVec2 text_pos{x, centre - label_size.y * 0.5f};
    paint_text(draw, text_pos, label, TextStyle::Button, colors.text);
    log_item(DrawnItem::Kind::Text, label, Rect{text_pos, {text_pos.x + label_size.x, text_pos.y + label_size.y}},
             colors.text);

    // The button's own entry comes after its icon and text and carries the fill as painted, dimmed
    // or not.
    log_item(DrawnItem::Kind::Button, label, response.rect, fill);
    return response;
}

}  // namespace ostrel::gui
