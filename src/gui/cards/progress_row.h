#pragma once
// The bottom row of the download and installing screens: an optional
// "Cancel" button and a progress bar. Cancel stops the running job through
// its CancelFlag directly; the screen changes only once the job reports.

#include <optional>
#include <string_view>

#include "gui/cards/layout.h"
#include "gui/window_shell.h"
#include "messages/messages.h"

namespace ostrel::gui {

inline constexpr float kProgressBarHeight = 18.0f;
inline constexpr float kProgressBarMinWidth = 96.0f;
inline constexpr float kProgressRowBottomGap = 10.0f;
inline constexpr float kCancelToBarSpace = 8.0f;  // on top of the row's 8-point spacing

// The row's content, left to right in `row`. `fraction` absent: the share
// is unknown and the bar runs its indeterminate animation. `close_icon` is
// the 16-point Close icon of the theme, or null. `fill` is the theme's
// selection fill: the percentage over it is drawn in the colour that stands
// out from that fill.
void progress_row(Ui& row, bool show_cancel, const Texture* close_icon, const CancelFlag& cancel,
                  std::optional<float> fraction, Rgb fill, bool dark);

// The row at the bottom of what is left of `column`, 10 points above its
// bottom edge.
void themed_card(Ui& column, bool dark, const Texture* close_icon, const CancelFlag& cancel,
                 std::optional<float> fraction, bool show_cancel);

}  // namespace ostrel::gui
