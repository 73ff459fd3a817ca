#pragma once
// Click and focus sensing for the cards' own widgets: the button, the check
// box and the link.

#include <optional>
#include <string_view>

#include "gui/cards/layout.h"
#include "gui/window_shell.h"

namespace ostrel::gui {

struct Interaction {
    bool clicked = false;  // pointer click, or Space / Enter with the keyboard focus
    bool hovered = false;  // the pointer is over the item
    bool held = false;     // a pointer button (or Space) is held down on it
    bool focused = false;  // the item has the keyboard focus
};

// Registers `rect` as an interactive item of the current ImGui window under
// `id` (hashed in the window's ID stack), able to take the keyboard focus.
// While the pointer is over it the pointer shape is the pointing hand. No
// focus outline is drawn: the widgets show focus, if at all, themselves.
Interaction interact(const Rect& rect, std::string_view id);

// Tab and Shift+Tab move the keyboard focus through the items registered by
// interact() between these two calls, in the order they were drawn, and
// wrap around. ImGui 1.86 tabs onwards only from an item that is active,
// which a push button never stays, so it would always land on the first.
void begin_focus_ring();
void end_focus_ring();

// One gesture, one action. A screen that has just replaced another stands
// where the old one's buttons were, and the second click of a double
// click, a second Space, or a press still held from the old screen would
// land on it. Between these two calls a click counts only when its press
// (of the primary pointer button, or of Space or Enter) was seen at or
// after `from`; without `from` every click counts. Called in every frame,
// so that it sees each press begin.
void begin_input_gate(Clock::time_point now, std::optional<Clock::time_point> from);
void end_input_gate();

// The keyboard focus goes to the first item of the screen drawn from here on,
// unseen, as ImGui gives it in a window that appears: Tab shows it, and
// Space or Enter act on it only then.
void focus_new_screen();

}  // namespace ostrel::gui
