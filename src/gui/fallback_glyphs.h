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

#include <cstddef>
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

class GlyphSheet;

// The characters of a text as draw_text sets them in `font` at `size`: each
// advances by the font's own glyph, by its fallback glyph where the font
// lacks one, or by the font's "?" where no font has it. Whatever measures a
// text (wrapping, eliding, centring) goes by these advances, so a line takes
// exactly the room it is drawn in.
class TextAdvances {
public:
    TextAdvances(const ImFont* font, float size);

    struct Char {
        std::size_t length;  // in bytes
        float advance;
    };
    // The first character of `text`, which is not empty.
    Char first(std::string_view text) const;
    // The width of one line of `text`: its characters' advances, added up
    // from its start.
    float width(std::string_view text) const;

private:
    const ImFont* font_;
    float size_;
    float scale_;
    GlyphSheet* sheet_;  // none: the atlas font alone
};

// Draws one line of `text` with its top left at `pos`, as ImDrawList::AddText
// does, with the fallback glyphs for the characters that `font` lacks.
void draw_text(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text);

}  // namespace ostrel::gui
