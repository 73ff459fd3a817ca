#include "gui/cards/style.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "gui/fallback_glyphs.h"

namespace ostrel::gui {

namespace {

// The atlas font of a text style, drawn at the style's size. Once the theme
// has built the window's fonts that is the font's own size, so text lands
// on whole pixels; before that (and in tests without the theme) ImGui's
// default font stands in, scaled.
ImFont* style_font(TextStyle style) {
    if (ImFont* font = text_style_font(style)) return font;
    return ImGui::GetFont();
}

using Line = TextLine;

// Lays out the lines of one text, character by character, with the
// advances the text is drawn with (ImGui sets text without kerning, so a
// line is as wide as the sum of its characters).
class LineBreaker {
public:
    LineBreaker(TextStyle style, float wrap_width, std::size_t max_lines)
        : advances_(style_font(style), text_style_size(style)), wrap_width_(wrap_width),
          max_lines_(std::max<std::size_t>(max_lines, 1)) {}

    std::vector<Line> run(std::string_view text) {
        std::size_t start = 0;
        while (!full_) {
            const std::size_t newline = text.find('\n', start);
            paragraph(text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
            if (newline == std::string_view::npos) break;
            start = newline + 1;
        }
        return std::move(lines_);
    }

private:
    // Adds a line; false once the lines are used up, after marking the last
    // one elided.
    bool emit(std::string_view line) {
        if (lines_.size() == max_lines_) {
            elide_last();
            full_ = true;
            return false;
        }
        lines_.push_back({line, advances_.width(line), false});
        return true;
    }

    void elide_last() {
        Line& last = lines_.back();
        const float room = wrap_width_ > 0 ? wrap_width_ - advances_.width(kEllipsis) : FLT_MAX;
        std::string_view t = last.text;
        while (!t.empty() && (t.back() == ' ' || advances_.width(t) > room)) {
            // Back over one whole character: its continuation bytes first.
            std::size_t n = t.size() - 1;
            while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
            t = t.substr(0, n);
        }
        last = {t, advances_.width(t), true};
    }

    void paragraph(std::string_view para) {
        const char* const begin = para.data();
        const char* const end = begin + para.size();
        if (begin == end) {
            emit(para);
            return;
        }
        const char* line_start = begin;
        float line_width = 0.0f;
        // The last run of spaces in the line that has text before it: where
        // the line can end, and where the next one would then begin.
        const char* break_at = nullptr;
        const char* resume_at = nullptr;
        bool in_spaces = false;

        const char* p = begin;
        while (p < end) {
            const TextAdvances::Char c = advances_.first({p, static_cast<std::size_t>(end - p)});
            const char* next = p + c.length;
            const float w = c.advance;
            if (*p == ' ') {
                if (!in_spaces && p > line_start) {
                    break_at = p;
                    resume_at = nullptr;
                }
                in_spaces = true;
                line_width += w;
                p = next;
                continue;
            }
            if (in_spaces && break_at) resume_at = p;
            in_spaces = false;
            if (wrap_width_ > 0 && line_width + w > wrap_width_ && p > line_start) {
                if (break_at && resume_at) {
                    if (!emit({line_start, static_cast<std::size_t>(break_at - line_start)})) return;
                    line_start = resume_at;
                    // Added up anew from the line's start, as the line
                    // will be measured.
                    line_width = advances_.width({resume_at, static_cast<std::size_t>(p - resume_at)});
                    break_at = resume_at = nullptr;
                }
                // A word wider than the column: it ends its line here.
                if (line_width + w > wrap_width_ && p > line_start) {
                    if (!emit({line_start, static_cast<std::size_t>(p - line_start)})) return;
                    line_start = p;
                    line_width = 0.0f;
                    break_at = resume_at = nullptr;
                }
            }
            line_width += w;
            p = next;
        }
        std::string_view last(line_start, static_cast<std::size_t>(end - line_start));
        while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
        emit(last);
    }

    TextAdvances advances_;
    float wrap_width_;
    std::size_t max_lines_;
    std::vector<Line> lines_;
    bool full_ = false;
};

}  // namespace

std::vector<TextLine> wrap_text(std::string_view text, TextStyle style, float wrap_width, std::size_t max_lines) {
    return LineBreaker(style, wrap_width, max_lines).run(text);
}

ImVec2 text_size(std::string_view text, TextStyle style) {
    const float size = text_style_size(style);
    if (text.empty()) return {0.0f, size};
    return {TextAdvances(style_font(style), size).width(text), size};
}

void paint_text(ImDrawList* draw, ImVec2 top_left, std::string_view text, TextStyle style, Rgb color) {
    if (text.empty()) return;
    draw_text(draw, style_font(style), text_style_size(style), top_left, to_u32(color), text);
}

// A square-cornered filled rectangle is drawn without anti-aliasing, so on
// whole pixels it covers exactly those.
void paint_row_line(ImDrawList* draw, float x0, float x1, float y, ImU32 color) {
    const float row = std::floor(y);
    draw->AddRectFilled({std::round(x0), row}, {std::round(x1), row + 1.0f}, color);
}

void paint_column_line(ImDrawList* draw, float x, float y0, float y1, ImU32 color) {
    const float column = std::floor(x);
    draw->AddRectFilled({column, std::round(y0)}, {column + 1.0f, std::round(y1)}, color);
}

Rect label(Ui& ui, std::string_view text, LineKind kind, bool dark, float reserve_below) {
    switch (kind) {
        case LineKind::Heading: return label(ui, text, TextStyle::Heading, theme_colours(dark).text, reserve_below);
        case LineKind::Body: return label(ui, text, TextStyle::Body, theme_colours(dark).text, reserve_below);
        case LineKind::Error: return label(ui, text, TextStyle::Body, theme_colours(dark).error, reserve_below);
        case LineKind::Note: return label(ui, text, TextStyle::Small, theme_colours(dark).secondary_text, reserve_below);
    }
    return {};
}

Rect label(Ui& ui, std::string_view text, TextStyle style, Rgb color, float reserve_below) {
    const float wrap_width = ui.available_width();
    const float line_height = text_style_size(style);
    // The texts come from the release service and the system; the window
    // has a fixed size, and what follows the label (its buttons) must stay
    // in it.
    const float room = ui.available().height() - reserve_below;
    const auto fitting = static_cast<std::size_t>(std::max(std::floor(room / line_height + 1e-4f), 1.0f));
    const std::vector<Line> lines = wrap_text(text, style, wrap_width, fitting);
    const float ellipsis = text_size(kEllipsis, style).x;
    auto shown_width = [&](const Line& line) { return line.width + (line.elided ? ellipsis : 0.0f); };
    float widest = 0.0f;
    for (const Line& line : lines) widest = std::max(widest, shown_width(line));
    const Rect r = ui.allocate({widest, line_height * static_cast<float>(lines.size())});

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // In a row the cross axis is the vertical one: its lines start at the
    // label's left edge.
    const bool centred = ui.centres_horizontally();
    log_item(DrawnItem::Kind::Text, text, r, color);
    float y = r.min.y;
    for (const Line& line : lines) {
        const float x = centred ? r.center().x - shown_width(line) * 0.5f : r.min.x;
        paint_text(draw, {x, y}, line.text, style, color);
        if (line.elided) paint_text(draw, {x + line.width, y}, kEllipsis, style, color);
        log_item(DrawnItem::Kind::Line, line.elided ? std::string(line.text) + std::string(kEllipsis) : line.text,
                 Rect{{x, y}, {x + shown_width(line), y + line_height}}, color);
        y += line_height;
    }
    return r;
}

}  // namespace ostrel::gui
