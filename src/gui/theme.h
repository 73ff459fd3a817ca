#pragma once
// The window's look: Dear ImGui's light or dark colours with the launcher's
// own adjustments, the spacing the screens are laid out for, and the fonts
// of the five text styles. apply_theme runs before the first frame and at
// the start of every frame; it derives everything from `dark`, so a change
// of the system theme shows in the very next frame.

#include <imgui.h>

#include "gui/window_shell.h"

namespace ostrel::gui {

// An opaque colour: red, green, blue, each 0 to 255.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};
inline ImU32 to_u32(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

// The launcher's colours of one theme, the one place they are written down.
// Most go into ImGui's style; the ones ImGui has no slot for (links, errors,
// the non-interactive and open fills, and what the cards paint themselves)
// are read from here by the widgets that draw them.
struct ThemeColours {
    Rgb text;
    Rgb panel_fill;
    Rgb window_fill;
    Rgb extreme_bg;
    Rgb hyperlink;
    Rgb selection;
    Rgb error;
    Rgb noninteractive_fill;
    Rgb inactive_fill;
    Rgb inactive_weak_fill;
    Rgb hovered_fill;
    Rgb active_fill;
    Rgb open_fill;
    Rgb frame_stroke;  // 1 point wide, the interactive states
    // Painted by the cards alone.
    Rgb strong_text;     // the primary button's label, the spinner
    Rgb secondary_text;  // notes, the mock-up panel's labels
    Rgb primary_fill;    // the primary button's fill and frame
    Rgb checked_fill;    // the auto-update check box while ticked
    Rgb check_mark;
    Rgb text_on_selection;  // text over the selection fill: the progress bar's percentage
};
const ThemeColours& theme_colours(bool dark);

inline constexpr float kFrameStrokeWidth = 1.0f;
inline constexpr float kWidgetRounding = 5.0f;
// The screens' layout assumes 8 points between the items of a row, 3 between
// rows, and widgets 18 points high.
inline constexpr float kItemSpacingX = 8.0f;
inline constexpr float kItemSpacingY = 3.0f;
inline constexpr float kInteractHeight = 18.0f;

enum class TextStyle { Small, Body, Monospace, Button, Heading };

// Size in points of each text style: 11, 12, 12, 12, 16.
float text_style_size(TextStyle style);
// The atlas font of a text style; ImGui's default font (Body) before
// apply_theme has built the atlas. Small, Body, Button and Heading are the
// embedded proportional font, every script part of it merged into one atlas
// font with all the characters those parts have, and ImGui's default font
// behind it for the characters it lacks; Monospace is ImGui's default font
// alone. What a style's atlas font lacks, the cards' text routines draw from
// the fallback fonts (fallback_glyphs.h).
ImFont* text_style_font(TextStyle style);

// Sets ImGui's colours and spacing for the theme and, when the atlas does not
// already hold the launcher's fonts, has the window rebuild it (before the
// next frame when called inside one). The font files are referenced in
// place, never copied.
void apply_theme(FrameContext& ctx, bool dark);

// Whether the style in use is the dark one, read back from the style.
bool style_is_dark();

// The atlas already holds exactly the fonts apply_theme builds.
bool fonts_are_current(const ImFontAtlas& atlas);

}  // namespace ostrel::gui
