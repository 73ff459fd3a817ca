#pragma once
// The launcher's own push button: rounded, 28 points high, a primary or a
// secondary colour role, an optional 16-point icon before the label, and a
// darker fill under the pointer. Drawn anew in every frame; keeps nothing.

#include <string_view>

#include "gui/cards/interact.h"
#include "gui/cards/layout.h"
#include "gui/window_shell.h"

namespace ostrel::gui {

inline constexpr float kButtonHeight = 28.0f;
inline constexpr float kButtonMargin = 12.0f;  // left and right of the content
inline constexpr float kButtonIconSize = 16.0f;
inline constexpr float kButtonIconAdvance = 24.0f;  // the icon and the gap after it
inline constexpr float kButtonRounding = 5.0f;
inline constexpr float kHoverDim = 0.7f;

struct ButtonColors {
    Rgb fill;
    Rgb frame;
    Rgb text;
};
ButtonColors button_colors(bool primary, bool dark);
// The fill under the pointer: every channel × 0.7, truncated.
Rgb dimmed(Rgb fill);

struct ButtonResponse {
    Rect rect;  // as laid out, not rounded
    Interaction input;
    bool clicked() const { return input.clicked; }
};

// The next button of `ui`. `icon` is the 16-point texture to show before the
// label, or null for a button without one (and without room for one). `dark`
// selects the colours of the frame's theme. `id` keeps the button's identity
// when its label changes from frame to frame (a countdown); empty means the
// label.
ButtonResponse icon_text_button(Ui& ui, const Texture* icon, std::string_view label, bool primary, bool dark,
                                std::string_view id = {});

}  // namespace ostrel::gui
