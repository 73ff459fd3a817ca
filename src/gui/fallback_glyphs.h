#pragma once
// Characters that the atlas fonts lack, drawn from the fallback fonts.
//
// ImGui 1.86 bakes a fixed atlas and knows only 16-bit characters, so the
// atlas holds the window font and nothing else: baking every glyph of the
// fallback fonts would cost start-up what almost no text needs, and emoji
// lie beyond its reach. Instead a character that a text's atlas font has no
// glyph for is looked up in the embedded fonts in turn (the window font's
// script parts, Noto Emoji, DejaVu Sans), rasterised the first time a text
// holds it, and kept on a sheet of its own that the window holds as one
// texture. The sheet is registered again only when a text brings glyphs it
// lacks, before that text is drawn, so the frame that first shows a
// character already shows it whole. A character that none of the fonts has
// is left to the atlas font, which draws its "?" as before.

#include <string_view>

#include <imgui.h>

#include "gui/window_shell.h"

namespace ostrel::gui {

// The name of the texture that holds the fallback glyphs drawn so far.
inline constexpr const char* kFallbackGlyphTexture = "font-fallback-glyphs";

// Makes `ctx` the frame context that the sheet is registered with in the
// current ImGui context, and lets go of sheets that the frames before have
// drawn with. apply_theme calls it before anything of a frame is drawn;
// without it the fallback fonts are not used and texts draw as the atlas
// font alone draws them.
void begin_fallback_frame(FrameContext& ctx);

// The size of one line of `text` in `font` drawn at `size` points (its
// height is `size`), every character the font lacks counted at the width its
// fallback glyph has.
ImVec2 measure_text(const ImFont* font, float size, std::string_view text);

// Draws one line of `text` with its top left at `pos`, as ImDrawList::AddText
// does, with the fallback glyphs for the characters that `font` lacks.
void draw_text(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text);

}  // namespace ostrel::gui
