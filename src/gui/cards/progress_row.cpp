#include "gui/cards/progress_row.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/cards/format.h"
#include "gui/cards/icon_text_button.h"
#include "gui/cards/spinner.h"
#include "gui/cards/style.h"

namespace ostrel::gui {

namespace {

// The filled share of a bar in `rect`, `width` wide from its left edge,
// with ends rounded by `rounding` as the track's are. ImGui flattens the
// corners of a rectangle narrower than two of them, which would let a
// small share stand out of the track's rounded end as a square sliver; so
// a fill that narrow is the track's own left end, cut off where the fill
// ends, and grows into the rounded fill. A fill of less than half a pixel
// is left out: it could only tint the track's end.
void paint_fill(ImDrawList* draw, const Rect& rect, float width, float rounding, ImU32 colour) {
    const float radius = std::min(rounding, rect.height() * 0.5f);
    if (width < 0.5f) return;
    if (width >= 2.0f * radius) {
        draw->AddRectFilled(rect.min, {rect.min.x + width, rect.max.y}, colour, radius);
        return;
    }
    draw->PushClipRect(rect.min, {rect.min.x + width, rect.max.y}, true);
    draw->AddRectFilled(rect.min, {rect.min.x + 2.0f * radius, rect.max.y}, colour, radius);
    draw->PopClipRect();
}

// A progress bar in `rect`: the track, the filled share `shown` (0 to 1),
// `text` at its left when not empty, and when `animate` is set and the bar
// is not full, a pulsing fill and a turning arc.
void progress_bar(const Rect& rect, float shown, std::string_view text, bool animate, Rgb fill, bool dark) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float rounding = std::round(rect.height() * 0.5f);
    draw->AddRectFilled(rect.min, rect.max, to_u32(theme_colours(dark).extreme_bg), rounding);

    const bool pulsing = animate && shown < 1.0f;
    Rgb fill_now = fill;
    if (pulsing) {
        const float t = static_cast<float>(ImGui::GetTime());
        const float brightness = 0.7f + 0.3f * std::fabs(std::cos(t));
        auto scale = [brightness](int c) { return std::clamp(static_cast<int>(static_cast<float>(c) * brightness), 0, 255); };
        fill_now = Rgb{scale(fill.r), scale(fill.g), scale(fill.b)};
    }
    const float fill_width = rect.width() * std::clamp(shown, 0.0f, 1.0f);
    paint_fill(draw, rect, fill_width, rounding, to_u32(fill_now));
    if (pulsing) {
        const float radius = rounding - 2.0f;
        paint_arc(draw, {rect.min.x + rounding, rect.center().y}, radius, 2.0f, theme_colours(dark).text,
                  ImGui::GetTime());
        request_animation_frame();
    }
    if (!text.empty()) {
        // Cut in two where the fill ends: the theme's text colour cannot be
        // read on the fill in every theme, so the part over it takes the
        // colour made for the selection fill, and the part over the track
        // the text colour.
        const ImVec2 size = text_size(text, TextStyle::Button);
        const ImVec2 at{rect.min.x + kRowSpacing, rect.center().y - size.y * 0.5f};
        const float fill_end = rect.min.x + fill_width;
        const struct {
            ImVec2 min, max;
            Rgb colour;
        } parts[] = {
            {rect.min, {fill_end, rect.max.y}, theme_colours(dark).text_on_selection},
            {{fill_end, rect.min.y}, rect.max, theme_colours(dark).text},
        };
        for (const auto& part : parts) {
            if (part.max.x <= part.min.x) continue;
            draw->PushClipRect(part.min, part.max, true);
            paint_text(draw, at, text, TextStyle::Button, part.colour);
            draw->PopClipRect();
        }
    }
    log_item(DrawnItem::Kind::ProgressBar, text, rect, fill_now);
}

}  // namespace

void progress_row(Ui& row, bool show_cancel, const Texture* close_icon, const CancelFlag& cancel,
                  std::optional<float> fraction, Rgb fill, bool dark) {
    if (show_cancel) {
        if (icon_text_button(row, close_icon, "Cancel", false, dark, "download-cancel").clicked() && cancel) {
            set_cancelled(cancel);
        }
        row.add_space(kCancelToBarSpace);
    }

    float shown = 0.5f;
    std::string text;
    bool animate = true;
    if (fraction) {
        // The label is taken before the clamp, so an overfull share reads
        // above 100% on a full bar.
        shown = std::clamp(*fraction, 0.0f, 1.0f);
        text = format_percent(*fraction);
        animate = false;
    }
    const float width = std::max(row.available_width(), kProgressBarMinWidth);
    const Rect bar = row.allocate({width, kProgressBarHeight});
    progress_bar(bar, shown, text, animate, fill, dark);
}

void themed_card(Ui& column, bool dark, const Texture* close_icon, const CancelFlag& cancel,
                 std::optional<float> fraction, bool show_cancel) {
    Ui area = column.rest(Flow::BottomUp, Cross::Start);
    area.add_space(kProgressRowBottomGap);
    const float row_height = show_cancel ? 28.0f : kProgressBarHeight;
    Ui row = area.child(area.allocate({area.available_width(), row_height}), Flow::LeftToRight, Cross::Center);
    progress_row(row, show_cancel, close_icon, cancel, fraction, theme_colours(dark).selection, dark);
}

}  // namespace ostrel::gui
