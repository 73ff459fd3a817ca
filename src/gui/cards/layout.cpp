/*
 * Implements the cursor-driven regions. A Ui starts its cursor at the edge its flow begins from;
 * allocate hands out each item's rectangle and moves the cursor past it plus the spacing;
 * available reports what lies beyond the cursor. Two window-thread globals sit alongside: a
 * one-shot flag that animated items set and the frame clears through take_animation_request, and
 * the installed item log, which log_item feeds only while one is present.
 */
#include "gui/cards/layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel::gui {

namespace {

ItemLog& installed_log() {
    static ItemLog log;  // window thread only
    return log;
}

float spacing_for(Flow flow) {
    return (flow == Flow::LeftToRight || flow == Flow::RightToLeft) ? kRowSpacing : kColumnSpacing;
}

// The cursor is the edge the next item touches: bottom-left for BottomUp and top-right for
// RightToLeft.
ImVec2 start_of(const Rect& r, Flow flow) {
    switch (flow) {
        case Flow::TopDown: return r.min;
        case Flow::BottomUp: return {r.min.x, r.max.y};
        case Flow::LeftToRight: return r.min;
        case Flow::RightToLeft: return {r.max.x, r.min.y};
    }
    return r.min;
}

}  // namespace

Rect round_to_points(const Rect& r) {
    return Rect{{std::round(r.min.x), std::round(r.min.y)}, {std::round(r.max.x), std::round(r.max.y)}};
}

Ui::Ui(Rect max_rect, Flow flow, Cross cross)
    : max_rect_(max_rect), flow_(flow), cross_(cross), cursor_(start_of(max_rect, flow)),
      spacing_(spacing_for(flow)) {}

// The clamp turns a cursor past the far edge into an empty region, never a negative one: TopDown
// over y 0..100 with the cursor at 120 gives min.y = 100, height 0.
Rect Ui::available() const {
    Rect r = max_rect_;
    switch (flow_) {
        case Flow::TopDown: r.min.y = std::min(cursor_.y, r.max.y); break;
        case Flow::BottomUp: r.max.y = std::max(cursor_.y, r.min.y); break;
        case Flow::LeftToRight: r.min.x = std::min(cursor_.x, r.max.x); break;
        case Flow::RightToLeft: r.max.x = std::max(cursor_.x, r.min.x); break;
    }
    return r;
}

Rect Ui::allocate(ImVec2 size) {
    const Rect& m = max_rect_;
    Rect r;
    switch (flow_) {
        case Flow::TopDown:
        case Flow::BottomUp: {
            // Centred: 300 wide and an item of 100 puts x at min.x + 100. An item wider than the
            // region gets a negative offset and sticks out on both sides.
            const float x = cross_ == Cross::Center ? m.min.x + (m.width() - size.x) * 0.5f : m.min.x;
            // BottomUp items end at the cursor: a cursor at 500 and a height of 28 give y
            // 472..500, and the cursor moves to 472 minus the spacing.
            const float y = flow_ == Flow::TopDown ? cursor_.y : cursor_.y - size.y;
            r = Rect{{x, y}, {x + size.x, y + size.y}};
            cursor_.y = flow_ == Flow::TopDown ? r.max.y + spacing_ : r.min.y - spacing_;
            break;
        }
        case Flow::LeftToRight:
        case Flow::RightToLeft: {
            const float y = cross_ == Cross::Center ? m.min.y + (m.height() - size.y) * 0.5f : m.min.y;
            const float x = flow_ == Flow::LeftToRight ? cursor_.x : cursor_.x - size.x;
            r = Rect{{x, y}, {x + size.x, y + size.y}};
            cursor_.x = flow_ == Flow::LeftToRight ? r.max.x + spacing_ : r.min.x - spacing_;
            break;
        }
    }
    return r;
}

// Not clamped; the cursor may pass the region's edge, which available() then clamps.
void Ui::add_space(float amount) {
    switch (flow_) {
        case Flow::TopDown: cursor_.y += amount; break;
        case Flow::BottomUp: cursor_.y -= amount; break;
        case Flow::LeftToRight: cursor_.x += amount; break;
        case Flow::RightToLeft: cursor_.x -= amount; break;
    }
}

// Starts at ImGui's cursor but does not advance it.
Ui window_ui(Flow flow, Cross cross) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    return Ui(Rect{min, {min.x + avail.x, min.y + avail.y}}, flow, cross);
}

namespace {
bool animation_requested = false;  // window thread only
}  // namespace

void request_animation_frame() { animation_requested = true; }

// Returns the flag and clears it, so each request is answered once.
bool take_animation_request() { return std::exchange(animation_requested, false); }

void set_item_log(ItemLog log) { installed_log() = std::move(log); }

void log_item(DrawnItem::Kind kind, std::string_view label, const Rect& rect, Rgb color) {
    const ItemLog& log = installed_log();
    // An empty std::function tests false, so nothing is built without a log.
    if (log) log(DrawnItem{kind, std::string(label), rect, color});
}

}  // namespace ostrel::gui
