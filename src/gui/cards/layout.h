#pragma once
// The cards' own layout regions on top of Dear ImGui. ImGui places items in
// one top-down flow per window; the cards need areas that fill from the
// bottom, rows that fill from the right, and columns that centre every item.
// A Ui is such a region: a rectangle, a direction and a cursor. Items are
// painted into the current window's draw list at the rectangles a Ui hands
// out, and interactive items register those rectangles with ImGui so that
// hover, clicks and keyboard focus work as for any ImGui widget.
//
// All sizes are in points. Between items the usual spacing applies: 8 points
// within a row, 3 points between the items of a column.

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/theme.h"

namespace ostrel::gui {

struct Rect {
    ImVec2 min;
    ImVec2 max;

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 size() const { return {width(), height()}; }
    ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    bool operator==(const Rect& o) const {
        return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y;
    }
};

// Each coordinate rounded to the nearest whole point, halves away from zero,
// so that images and frames land on whole pixels at scale 1.
Rect round_to_points(const Rect& r);

// The toolkit's item spacing, which the theme leaves as the screens expect.
inline constexpr float kRowSpacing = kItemSpacingX;     // between the items of a row
inline constexpr float kColumnSpacing = kItemSpacingY;  // between the items of a column

enum class Flow { TopDown, BottomUp, LeftToRight, RightToLeft };
// Where items stand across the flow: at the start (left or top) or centred.
enum class Cross { Start, Center };

class Ui {
public:
    Ui(Rect max_rect, Flow flow, Cross cross);

    // The region this Ui lays out in, and what is left of it after the
    // cursor.
    const Rect& max_rect() const { return max_rect_; }
    Rect available() const;
    float available_width() const { return available().width(); }
    Flow flow() const { return flow_; }
    // Whether items are centred between the left and right edges: in a
    // centred column, not in a row (whose cross axis is the vertical one).
    bool centres_horizontally() const {
        return cross_ == Cross::Center && (flow_ == Flow::TopDown || flow_ == Flow::BottomUp);
    }

    // The place of the next item of this size; the cursor moves past it and
    // the spacing that follows it.
    Rect allocate(ImVec2 size);
    // Extra room in the flow direction, without spacing of its own.
    void add_space(float amount);

    // The spacing after the items allocated from now on.
    void set_spacing(float spacing) { spacing_ = spacing; }

    // A region over `rect`; this Ui's cursor does not move.
    Ui child(const Rect& rect, Flow flow, Cross cross) const { return Ui(rect, flow, cross); }
    // A region over all that is still available.
    Ui rest(Flow flow, Cross cross) const { return Ui(available(), flow, cross); }

private:
    Rect max_rect_;
    Flow flow_;
    Cross cross_;
    ImVec2 cursor_;  // the edge where the next item starts
    float spacing_;
};

// A region over the current ImGui window's content area, from its cursor.
Ui window_ui(Flow flow, Cross cross);

// What the cards drew, in order, for whoever wants to look at a frame
// without a screen: tests and the screenshot tooling install a log; the
// window runs without one. A label is a Text with the whole text and its
// rectangle, followed by one Line for each line it shows (with the "…" of
// an elided one).
struct DrawnItem {
    enum class Kind { Text, Line, Button, Image, ProgressBar, Spinner, CheckBox, Link, Area, Selectable };
    Kind kind;
    std::string label;  // the text, the button's label or the texture's name
    Rect rect;
    Rgb color{};        // the text colour, a button's fill as painted, a selected entry's highlight
};
using ItemLog = std::function<void(const DrawnItem&)>;

// Animated items (the spinner, the indeterminate bar) ask for the next frame
// at once; the frame that drew the cards takes the request and passes it on
// to the window.
void request_animation_frame();
bool take_animation_request();

// Installs `log`; an empty one removes it.
void set_item_log(ItemLog log);
void log_item(DrawnItem::Kind kind, std::string_view label, const Rect& rect, Rgb color = {});

}  // namespace ostrel::gui
