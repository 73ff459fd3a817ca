#pragma once
// The turning arc of the busy screens and of the indeterminate bar.

#include <imgui.h>

#include "gui/cards/layout.h"

namespace ostrel::gui {

// An arc of 20 vertices around `centre`: it turns once a second and its
// length swings with the sine of `time`, up to 240 degrees.
void paint_arc(ImDrawList* draw, ImVec2 centre, float radius, float thickness, Rgb color, double time);

// The busy spinner as the next item of `ui`: an 18-point square with a
// 3-point arc in the strong text colour. Keeps the window repainting.
Rect spinner(Ui& ui, bool dark);

}  // namespace ostrel::gui
