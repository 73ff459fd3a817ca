/*
 * Draws the busy arc. paint_arc strokes a 20-point open polyline around a centre. spinner
 * allocates a square item, draws the arc inside it, and asks for another frame so that the
 * animation keeps moving.
 */
#include "gui/cards/spinner.h"

#include <cmath>
#include <numbers>

#include "gui/cards/style.h"

namespace ostrel::gui {

void paint_arc(ImDrawList* draw, ImVec2 centre, float radius, float thickness, Rgb color, double time) {
    constexpr int kPoints = 20;
    constexpr double kTau = 2.0 * std::numbers::pi;
    const double start = time * kTau;
    // The sweep is 240°×sin(time): it shrinks to nothing at each multiple of π and runs backwards
    // from the start while the sine is negative.
    const double end = start + (240.0 * std::numbers::pi / 180.0) * std::sin(time);
    for (int i = 0; i < kPoints; ++i) {
        const double angle = start + (end - start) * static_cast<double>(i) / static_cast<double>(kPoints - 1);
        draw->PathLineTo({centre.x + radius * static_cast<float>(std::cos(angle)),
                          centre.y + radius * static_cast<float>(std::sin(angle))});
    }
    // Flags 0 leave the path open, so the arc's ends are not joined.
    draw->PathStroke(to_u32(color), 0, thickness);
}

Rect spinner(Ui& ui, bool dark) {
    const Rect r = ui.allocate({kInteractHeight, kInteractHeight});
    // The radius is inset 2 points from the square's edge.
    paint_arc(ImGui::GetWindowDrawList(), r.center(), r.height() * 0.5f - 2.0f, 3.0f, theme_colours(dark).strong_text,
              ImGui::GetTime());
    request_animation_frame();
    log_item(DrawnItem::Kind::Spinner, {}, r);
    return r;
}

}  // namespace ostrel::gui
