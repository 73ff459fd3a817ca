/*
 * Builds the central card for each frame. draw_central_card places the logo and a centred column,
 * then opens the input gate and the focus ring around the screen. status_card visits the AppState
 * snapshot and draws the screen of its current alternative. Job screens stack a heading, download
 * detail lines and a bottom progress row, while the error screen and the update offer return the
 * user's choice as a UiAction. The kBelow constants tell a long label how much must still fit
 * under it.
 */
#include "gui/cards/status_card.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/cards/format.h"
#include "gui/cards/icon_text_button.h"
#include "gui/cards/interact.h"
#include "gui/cards/progress_row.h"
#include "gui/cards/spinner.h"
#include "gui/cards/style.h"
#include "gui/cards/update_card.h"
#include "util/overloaded.h"

namespace ostrel::gui {

namespace {

// The share of a download for its bar: absent while the total is unknown.
std::optional<float> download_fraction(const DownloadProgress& p) {
    // A total of zero means the size is unknown: the bar is indeterminate. 30 of 120 bytes gives
    // 0.25, and a download past its total is capped at 1.
    if (p.total == 0) return std::nullopt;
    return std::min(static_cast<float>(p.downloaded) / static_cast<float>(p.total), 1.0f);
}

constexpr float kAfterShortHeading = 10.0f;  // Checking, Offline, UpToDate
constexpr float kAfterJobHeading = 12.0f;    // Downloading, Installing, UpdatingLauncher
constexpr float kBetweenDetailLines = 4.0f;
constexpr float kAfterErrorTitle = 10.0f;
constexpr float kBeforeErrorButtons = 20.0f;
constexpr float kBeforeNote = 10.0f;

// What each screen still shows below a text that can be long (a version or
// a message from outside), so that the text leaves room for it.
constexpr float kDetailLines = 2 * (12.0f + kColumnSpacing) + kBetweenDetailLines;
// The row's gap and its tallest content, the Cancel button.
constexpr float kProgressArea = kProgressRowBottomGap + kButtonHeight;
// Under a job heading: its gap, two detail lines and the progress row.
constexpr float kBelowJobHeading = kColumnSpacing + kAfterJobHeading + kDetailLines + kProgressArea;
constexpr float kBelowShortHeading = kColumnSpacing + kAfterShortHeading + 12.0f;
// Room for the Retry and Close buttons stacked in the column.
constexpr float kBelowErrorMessage = kColumnSpacing + kBeforeErrorButtons + 2 * kButtonHeight + kColumnSpacing;
// The note line that follows a failed launcher update.
constexpr float kBelowFailedUpdate = kColumnSpacing + kBeforeNote + 11.0f;

// With a known total: "X of Y", plus rate and time left once the rate reaches 1 B/s. Without one:
// the rate alone.
void detail_lines(Ui& ui, const DownloadProgress& p, bool dark) {
    // A rate that is not a number fails the comparison and hides the line.
    const bool has_rate = p.bytes_per_sec >= 1.0;
    if (p.total > 0) {
        label(ui, format_size(p.downloaded) + " of " + format_size(p.total), LineKind::Body, dark);
        if (has_rate) {
            ui.add_space(kBetweenDetailLines);
            // Clamped so that a download past its total shows no time left rather than a negative
            // one. Example: 100 MB total, 40 MB done, 2 MB/s gives 60 / 2 = 30 s.
            const double left = std::max(static_cast<double>(p.total) - static_cast<double>(p.downloaded), 0.0);
            const double seconds = left / p.bytes_per_sec;
            label(ui, format_speed(p.bytes_per_sec) + "  \u00b7  " + format_eta(seconds) + " remaining",
                  LineKind::Body, dark);
        }
    } else if (has_rate) {
        label(ui, format_speed(p.bytes_per_sec), LineKind::Body, dark);
    }
}

void progress(Ui& ui, CardContext& ctx, bool dark, std::optional<float> fraction, bool show_cancel) {
    themed_card(ui, dark, ctx.icon16(dark, IconKind::Close), ctx.cancel, fraction, show_cancel);
}

UiAction error_screen(Ui& ui, CardContext& ctx, bool dark, const std::string& message) {
    label(ui, "Error", LineKind::Error, dark);
    ui.add_space(kAfterErrorTitle);
    label(ui, message, LineKind::Body, dark, kBelowErrorMessage);
    ui.add_space(kBeforeErrorButtons);
    // Both buttons are drawn in every frame, so both stay registered with the toolkit and the
    // focus ring.
    const bool retry = icon_text_button(ui, ctx.icon16(dark, IconKind::Reload), "Retry", false, dark).clicked();
    const bool close = icon_text_button(ui, ctx.icon16(dark, IconKind::Close), "Close", false, dark).clicked();
    // If both report a click in one frame, Retry wins.
    if (retry) return UiAction::Retry;
    return close ? UiAction::Close : UiAction::None;
}

UiAction offer_screen(Ui& ui, CardContext& ctx, bool dark, const state::UpdateAvailable& offer) {
    const std::string current = offer.current_version.empty() ? "unknown" : offer.current_version;

    // Armed in every frame that shows the offer; a running countdown is
    // never moved, and once auto-updating was disallowed it stays off.
    if (!*ctx.auto_update_at && ctx.config->auto_update && ctx.auto_update_allowed) {
        *ctx.auto_update_at = ctx.now + kAutoUpdateDelay;
    }

    // The card is capped at kWidestUpdateCard and centred: 600 available with a cap of 400 spans
    // cx − 200 to cx + 200.
    const Rect r = ui.available();
    const float w = std::min(r.width(), kWidestUpdateCard);
    const float cx = (r.min.x + r.max.x) * 0.5f;
    Ui card = ui.child(Rect{{cx - w * 0.5f, r.min.y}, {cx + w * 0.5f, r.max.y}}, Flow::TopDown, Cross::Center);
    log_item(DrawnItem::Kind::Area, "update card", card.max_rect());
    update_card(card, current, offer.release, ctx, dark);

    // The row spans the whole screen area below the card, from its bottom.
    const Rect below{{r.min.x, std::min(card.available().min.y, r.max.y)}, r.max};
    // The min keeps the row's top from passing the screen's bottom; the buttons fill upwards from
    // that bottom.
    Ui buttons = ui.child(below, Flow::BottomUp, Cross::Start);
    log_item(DrawnItem::Kind::Area, "button row", buttons.max_rect());
    UiAction action = UiAction::None;
    // update_buttons reports the user's choice through `action`.
    update_buttons(buttons, ctx, dark, action);
    return action;
}

}  // namespace

// The width that keeps the image's proportions at kLogoHeight: a 600×150 image gets 4 ×
// kLogoHeight, rounded. A zero or negative height gives 0 and avoids the division.
float logo_width(int width_px, int height_px) {
    if (height_px <= 0) return 0.0f;
    return std::round(kLogoHeight * static_cast<float>(width_px) / static_cast<float>(height_px));
}

// Only the Error and UpdateAvailable screens can return something other than None.
UiAction status_card(CardContext& ctx, const AppState& snapshot, bool dark, Ui& ui) {
    return std::visit(
        Overloaded{
            [&](const state::Checking&) {
                label(ui, "Checking for latest snapshot...", LineKind::Heading, dark);
                ui.add_space(kAfterShortHeading);
                spinner(ui, dark);
                return UiAction::None;
            },
            [&](const state::Downloading& s) {
                // The version can be long; the heading leaves kBelowJobHeading for the details and
                // the progress row.
                label(ui, "Downloading Ostrel " + s.version, LineKind::Heading, dark, kBelowJobHeading);
                ui.add_space(kAfterJobHeading);
                detail_lines(ui, s.progress, dark);
                progress(ui, ctx, dark, download_fraction(s.progress), true);
                return UiAction::None;
            },
            [&](const state::Installing& s) {
                label(ui, "Installing Ostrel " + s.version + "...", LineKind::Heading, dark, kBelowJobHeading);
                ui.add_space(kAfterJobHeading);
                progress(ui, ctx, dark, 0.5f, true);
                return UiAction::None;
            },
            [&](const state::Launching& s) {
                label(ui, "Launching Ostrel " + s.version + "...", LineKind::Heading, dark);
                return UiAction::None;
            },
            [&](const state::Offline& s) {
                label(ui, "Offline mode", LineKind::Heading, dark);
                ui.add_space(kAfterShortHeading);
                label(ui, "Launching installed version " + s.version, LineKind::Body, dark);
                return UiAction::None;
            },
            [&](const state::Error& s) { return error_screen(ui, ctx, dark, s.message); },
            [&](const state::UpToDate& s) {
                label(ui, "Ostrel " + s.version + " is up to date.", LineKind::Heading, dark, kBelowShortHeading);
                ui.add_space(kAfterShortHeading);
                label(ui, "Launching...", LineKind::Body, dark);
                return UiAction::None;
            },
            [&](const state::UpdatingLauncher& s) {
                label(ui, "Updating launcher to " + s.version + "\u2026", LineKind::Heading, dark, kBelowJobHeading);
                ui.add_space(kAfterJobHeading);
                detail_lines(ui, s.progress, dark);
                // Without a known size the job can still be stopped while it
                // waits; with one, the update runs to its end.
                if (s.progress.total > 0) {
                    progress(ui, ctx, dark, download_fraction(s.progress), false);
                } else {
                    progress(ui, ctx, dark, 0.5f, true);
                }
                return UiAction::None;
            },
            [&](const state::LauncherUpdateFailed& s) {
                label(ui, "Launcher update failed", LineKind::Error, dark);
                ui.add_space(kAfterErrorTitle);
                label(ui, s.message, LineKind::Body, dark, kBelowFailedUpdate);
                ui.add_space(kBeforeNote);
                label(ui, "Continuing with Ostrel\u2026", LineKind::Note, dark);
                return UiAction::None;
            },
            [&](const state::UpdateAvailable& s) { return offer_screen(ui, ctx, dark, s); },
        },
        snapshot);
}

UiAction draw_central_card(CardContext& ctx, const AppState& snapshot, bool dark) {
    Ui ui = window_ui(Flow::TopDown, Cross::Start);

    // The logo of the current theme, if loaded; without it the screen starts at the top.
    if (const Texture* logo = dark ? ctx.logo_dark : ctx.logo_light) {
        ui.add_space(kSpaceAboveLogo);
        const float width = logo_width(logo->width, logo->height);
        const Rect strip = ui.allocate({ui.available_width(), kLogoHeight});
        // Centred in the strip, or left-aligned when wider than it.
        const float left = strip.min.x + std::max((strip.width() - width) * 0.5f, 0.0f);
        const Rect r = round_to_points(Rect{{left, strip.min.y}, {left + width, strip.min.y + kLogoHeight}});
        ImGui::GetWindowDrawList()->AddImage(logo->imgui_id(), r.min, r.max);
        log_item(DrawnItem::Kind::Image, logo->name, r);
    }

    // The screen begins below the logo strip and its spacing.
    Ui screen = ui.rest(Flow::TopDown, Cross::Start);
    screen.add_space(kSpaceAboveScreen);
    Ui column = screen.rest(Flow::TopDown, Cross::Center);
    log_item(DrawnItem::Kind::Area, "screen", column.max_rect());
    // Opened in every frame, even without `from`, so that each press's start time is recorded.
    begin_input_gate(ctx.now, ctx.presses_count_from);
    begin_focus_ring();
    // Each screen's widgets are its own: the download's Cancel and the
    // offer's Cancel, on the same spot, are two items to the toolkit, and
    // neither focus nor a held press passes from one to the other.
    ImGui::PushID(static_cast<int>(snapshot.index()));
    // Inside the screen's ID scope and before any of its items are drawn.
    if (ctx.new_screen) focus_new_screen();
    const UiAction action = status_card(ctx, snapshot, dark, column);
    ImGui::PopID();
    // Closed only after every item has registered, so that the Tab handling sees the whole ring;
    // the gate stays open until all clicks are judged.
    end_focus_ring();
    end_input_gate();
    return action;
}

}  // namespace ostrel::gui
