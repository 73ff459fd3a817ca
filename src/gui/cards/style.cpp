#include "gui/cards/style.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/fallback_glyphs.h"

namespace ostrel::gui {

namespace {

struct Line {
    std::string_view text;
    float width;
};

// Breaks `text` at its line breaks and wherever a line would grow wider than
// `wrap_width`; empty lines stay.
std::vector<Line> wrap_lines(std::string_view text, TextStyle style, float wrap_width) {
    ImFont* font = style_font(style);
    const float scale = text_style_size(style) / font->FontSize;
    std::vector<Line> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = text.find('\n', start);
        const std::string_view paragraph =
            text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        const char* p = paragraph.data();
        const char* end = p + paragraph.size();
        if (p == end) lines.push_back({paragraph, 0.0f});
        while (p < end) {
            const char* cut = wrap_width > 0 ? font->CalcWordWrapPositionA(scale, p, end, wrap_width) : end;
            if (cut == p) ++cut;  // a single glyph wider than the column still takes a line
            std::string_view line(p, static_cast<std::size_t>(cut - p));
            // The break swallows the blanks it falls on.
            while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
            lines.push_back({line, text_size(line, style).x});
            p = cut;
            while (p < end && *p == ' ') ++p;
        }
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return lines;
}

}  // namespace

ImFont* style_font(TextStyle style) {
    if (ImFont* font = text_style_font(style)) return font;
    return ImGui::GetFont();
}

ImVec2 text_size(std::string_view text, TextStyle style) {
    const float size = text_style_size(style);
    if (text.empty()) return {0.0f, size};
    return measure_text(style_font(style), size, text);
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

Rect label(Ui& ui, std::string_view text, LineKind kind, bool dark) {
    switch (kind) {
        case LineKind::Heading: return label(ui, text, TextStyle::Heading, palette::text(dark));
        case LineKind::Body: return label(ui, text, TextStyle::Body, palette::text(dark));
        case LineKind::Error: return label(ui, text, TextStyle::Body, palette::kError);
        case LineKind::Note: return label(ui, text, TextStyle::Small, palette::note(dark));
    }
    return {};
}

Rect label(Ui& ui, std::string_view text, TextStyle style, Rgb color) {
    const float wrap_width = ui.available_width();
    const std::vector<Line> lines = wrap_lines(text, style, wrap_width);
    const float size = text_style_size(style);
    float widest = 0.0f;
    for (const Line& line : lines) widest = std::max(widest, line.width);
    const float line_height = size;
    const Rect r = ui.allocate({widest, line_height * static_cast<float>(lines.size())});

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool centred = ui.cross() == Cross::Center;
    float y = r.min.y;
    for (const Line& line : lines) {
        const float x = centred ? r.center().x - line.width * 0.5f : r.min.x;
        paint_text(draw, {x, y}, line.text, style, color);
        y += line_height;
    }
    log_item(DrawnItem::Kind::Text, text, r, color);
    return r;
}

}  // namespace ostrel::gui
