#pragma once
// The images and the fonts that the launcher carries inside its executable.
// Every span points into the program's read-only data and stays valid for
// the whole run; nothing is copied.
// Generated at build time; it uses no other module.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::assets {

using Bytes = std::span<const std::uint8_t>;

// The 512 by 512 window icon, the product's logo mark (PNG).
Bytes window_icon_png();

// The logo for the light theme (1024 by 291) or the dark theme (923 by 253).
Bytes logo_png(bool dark);

// The image behind an icon texture, by the texture's name
// "icon-<kind>-<theme>-<size>" (e.g. "icon-gear-dark-24"). The close icon
// exists only at 16 pixels, so "icon-close-<theme>-24" gives that image too.
// Empty for a name that names no icon.
Bytes icon_png(std::string_view texture_name);

// The variable TrueType font of the window's proportional text comes as one
// file per script, as its package ships it: Latin, Latin Extended, Cyrillic,
// Cyrillic Extended, Greek and Greek Extended, upright, in that order. Each
// holds the glyphs of its script (and a few shared ones such as the space).
struct FontPart {
    std::string_view script;  // "latin", "latin-ext", "cyrillic", ...
    Bytes ttf;
};
std::span<const FontPart> ubuntu_variable_parts();

// The fonts that draw what the window font lacks, tried in this order:
// Noto Emoji (every emoji, drawn in one colour) and DejaVu Sans (symbols,
// Vietnamese, arrows, mathematical operators and much more).
struct FallbackFont {
    std::string_view family;  // "Noto Emoji", "DejaVu Sans"
    Bytes ttf;
};
std::span<const FallbackFont> fallback_fonts();

// An inclusive range of Unicode code points.
struct CodePointRange {
    std::uint32_t first = 0, last = 0;
    bool operator==(const CodePointRange&) const = default;
};

// The code points that a TrueType font maps to a glyph, read from its
// character map (the Unicode subtable of format 4 or 12), as ascending,
// disjoint ranges. Empty when the font has no such subtable or it is damaged.
std::vector<CodePointRange> font_code_points(Bytes ttf);

}  // namespace ostrel::assets
