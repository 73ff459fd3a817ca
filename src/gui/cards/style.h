#pragma once
// The cards' text styles. The colours the cards paint themselves come from
// theme_colours() by the frame's dark flag, so a theme switch shows in the
// very next frame; the toolkit's own widgets take theirs from the ImGui style.

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/cards/layout.h"
#include "gui/theme.h"

namespace ostrel::gui {

// A line of text laid out without wrapping.
ImVec2 text_size(std::string_view text, TextStyle style);
void paint_text(ImDrawList* draw, ImVec2 top_left, std::string_view text, TextStyle style, Rgb color);

// Lines one pixel thick at full colour: the pixel row whose top edge is at
// or above `y`, from x0 to x1, and the pixel column whose left edge is at or
// left of `x`, from y0 to y1. ImDrawList::AddLine centres a line half a pixel
// right of and below the points it is given, so a line given on pixel edges
// straddles two rows at half strength; these fill whole pixels instead.
void paint_row_line(ImDrawList* draw, float x0, float x1, float y, ImU32 color);
void paint_column_line(ImDrawList* draw, float x, float y0, float y1, ImU32 color);

// One line of a wrapped text: the part of the text it shows and its width.
// `elided`: more of the text followed, which the line's "…" stands for.
struct TextLine {
    std::string_view text;
    float width = 0.0f;
    bool elided = false;
};

// Breaks `text` into lines at its line breaks and, where a line would grow
// wider than `wrap_width` (0: no limit), at the last space that keeps it
// within; the spaces a break falls on are dropped. Only a word wider than
// the column is broken inside, between two characters. At most `max_lines`
// lines: when the text goes on after the last of them, that line is
// shortened until it has room for "…" after it and is marked elided. The
// work stops there, so a very long text costs only what is shown.
std::vector<TextLine> wrap_text(std::string_view text, TextStyle style, float wrap_width,
                                std::size_t max_lines = std::numeric_limits<std::size_t>::max());
// What an elided line ends in.
inline constexpr std::string_view kEllipsis = "\u2026";

// The kinds of text line the cards show.
enum class LineKind { Heading, Body, Error, Note };

// A label of `kind` as the next item of `ui`, wrapped at the width of the
// region and broken at every line break of the text. In a centred column
// every line is centred. The label keeps within the room left in `ui`, less
// `reserve_below` for what the screen still shows under it, but takes at
// least one line: the lines that do not fit are left out and the last one
// shown ends in "…". Returns the label's rectangle.
Rect label(Ui& ui, std::string_view text, LineKind kind, bool dark, float reserve_below = 0.0f);
// The same with the text style and colour given directly.
Rect label(Ui& ui, std::string_view text, TextStyle style, Rgb color, float reserve_below = 0.0f);

}  // namespace ostrel::gui
