/*
 * Draws the update offer screen and the button row beneath it. update_card fills a top-down column
 * with the heading, two icon rows for the installed and offered versions, an optional change-log
 * link and the auto-update check box, while update_buttons builds the Cancel, Skip and Update row
 * in a separate bottom-up area. Everything is reached through CardContext, and the only lasting
 * effects are the config's auto_update flag and the countdown deadline in ctx.auto_update_at.
 * update_button_label turns that deadline into the seconds shown on the Update button. Button
 * clicks are reported through the action out-parameter, not acted on here.
 */
#include "gui/cards/update_card.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/cards/icon_text_button.h"
#include "gui/cards/interact.h"
#include "gui/cards/style.h"
#include "gui/countdown.h"
#include "platform/browser.h"

namespace ostrel::gui {

namespace {

constexpr float kIconSize24 = 24.0f;
constexpr float kAfterIcon = 2.0f;
constexpr float kCheckBoxSize = 16.0f;
constexpr float kCheckBoxRounding = 4.0f;
constexpr float kCheckLabelOffset = 24.0f;
constexpr float kCheckMarkInset = 3.5f;
constexpr float kLinkRowSpacing = 4.0f;

// The box at rest is the panel's own fill inside the widgets' frame.
Rgb box_fill(bool checked, bool dark) {
    const ThemeColours& c = theme_colours(dark);
    return checked ? c.checked_fill : c.panel_fill;
}

// A left-to-right row across `ui`, tall enough for a 24-point icon or a
// line of body text, with its items vertically centred.
Ui offer_row(Ui& ui, bool with_icon) {
    // The row is never lower than kInteractHeight, so a clickable item such as the link keeps its
    // full hit height even when the row holds only text.
    const float height = std::max(with_icon ? kIconSize24 : text_style_size(TextStyle::Body), kInteractHeight);
    return ui.child(ui.allocate({ui.available_width(), height}), Flow::LeftToRight, Cross::Center);
}

void row_icon(Ui& row, const Texture& icon) {
    const Rect square = round_to_points(row.allocate({kIconSize24, kIconSize24}));
    ImGui::GetWindowDrawList()->AddImage(icon.imgui_id(), square.min, square.max);
    log_item(DrawnItem::Kind::Image, icon.name, square);
}

void info_row(Ui& ui, const Texture* icon, const std::string& text, bool dark) {
    // The row is sized for a 24-point icon only when an icon texture exists; otherwise it is sized
    // for a line of body text.
    Ui row = offer_row(ui, icon != nullptr);
    if (icon) {
        row_icon(row, *icon);
        row.add_space(kAfterIcon);
    }
    label(row, text, LineKind::Body, dark);
}

// A hook in the context takes precedence over the platform call, which lets the card open links
// without a browser.
void open_url(const CardContext& ctx, const std::string& url) {
    if (ctx.open_url) {
        ctx.open_url(url);
    } else {
        (void)platform::open_in_browser(url);  // nothing to show when it fails
    }
}

// The same pattern as open_url: the context's hook if set, else save_config on the shared config.
void save_settings(const CardContext& ctx) {
    if (ctx.save_settings) {
        ctx.save_settings(*ctx.config);
    } else {
        (void)save_config(*ctx.config);  // a failed save keeps the change in memory only
    }
}

// For example, ("You can update to ", "2.1") gives "You can update to Ostrel 2.1".
std::string product_text(std::string_view before, std::string_view value) {
    std::string text(before);
    text.append(kProductName).append(" ").append(value);
    return text;
}

// The change-log line in `row`: the Search icon, "Read more about the
// update" and the link "here".
void changelog_link(Ui& row, const Texture* search_icon, const std::string& url, CardContext& ctx, bool dark) {
    if (search_icon) row_icon(row, *search_icon);
    row.set_spacing(kLinkRowSpacing);
    label(row, "Read more about the update", LineKind::Body, dark);

    const std::string_view text = "here";
    const ImVec2 size = text_size(text, TextStyle::Body);
    const Rect r = row.allocate(size);
    // The fixed id keeps the link's hover and press state tied to it from frame to frame.
    const Interaction input = interact(r, "changelog-link");
    const Rgb colour = theme_colours(dark).hyperlink;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_text(draw, r.min, text, TextStyle::Body, colour);
    if (input.hovered || input.focused) {
        // The last pixel row of the link's line.
        paint_row_line(draw, r.min.x, r.max.x, std::round(r.max.y) - 1.0f, to_u32(colour));
    }
    log_item(DrawnItem::Kind::Link, text, r, colour);
    // The URL is opened only after the link is painted and logged, so the frame is still drawn in
    // full.
    if (input.clicked) open_url(ctx, url);
}

// The auto-update check box as the next item of `ui`. Returns whether it was
// toggled in this frame.
bool auto_update_checkbox(Ui& ui, CardContext& ctx, bool dark) {
    const std::string text = "Automatically update " + std::string(kProductName);
    const ImVec2 text_extent = text_size(text, TextStyle::Body);
    // The item spans the 24-point label offset plus the text, and is as tall as the taller of the
    // text and the 16-point box.
    const Rect r = ui.allocate({text_extent.x + kCheckLabelOffset, std::max(text_extent.y, kCheckBoxSize)});
    const Interaction input = interact(r, "auto-update");

    bool value = ctx.config->auto_update;
    const bool changed = input.clicked;
    // A click flips the shown value at once, so the box is painted in its new state in the same
    // frame that stores it.
    if (changed) value = !value;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float cy = (r.min.y + r.max.y) * 0.5f;
    // The box is centred in its column, so its place can fall between
    // pixels; on whole ones its edges and its 1-point border stay crisp.
    const Rect box = round_to_points(
        Rect{{r.min.x, cy - kCheckBoxSize * 0.5f}, {r.min.x + kCheckBoxSize, cy + kCheckBoxSize * 0.5f}});
    draw->AddRectFilled(box.min, box.max, to_u32(box_fill(value, dark)), kCheckBoxRounding);
    if (!value) {
        // The unchecked box gets a 1-point border, with its corner radius reduced by half a point
        // so the stroke lies inside the fill's rounded corner.
        draw->AddRect(box.min, box.max, to_u32(theme_colours(dark).frame_stroke), kCheckBoxRounding - 0.5f, 0, 1.0f);
    } else {
        // A 3.5-point inset on each side of the 16-point box leaves a 9-point square; the tick
        // runs from its left middle to its bottom middle, then to its top right.
        const float l = box.min.x + kCheckMarkInset;
        const float t = box.min.y + kCheckMarkInset;
        const float rr = box.max.x - kCheckMarkInset;
        const float b = box.max.y - kCheckMarkInset;
        const ImVec2 mid{(l + rr) * 0.5f, (t + b) * 0.5f};
        draw->AddLine({l, mid.y}, {mid.x, b}, to_u32(theme_colours(dark).check_mark), 2.0f);
        draw->AddLine({mid.x, b}, {rr, t}, to_u32(theme_colours(dark).check_mark), 2.0f);
    }
    const Rgb text_colour = theme_colours(dark).text;
    paint_text(draw, {r.min.x + kCheckLabelOffset, cy - text_extent.y * 0.5f}, text, TextStyle::Body, text_colour);
    log_item(DrawnItem::Kind::CheckBox, text, r, box_fill(value, dark));

    if (changed) {
        ctx.config->auto_update = value;
        // The mock-up changes the setting in memory only and never writes it.
        if (!ctx.mockup) save_settings(ctx);
        // Switching off clears any running countdown; switching on starts one at now plus 5
        // seconds, but only when auto-update is allowed.
        if (!value) {
            ctx.auto_update_at->reset();
        } else if (ctx.auto_update_allowed) {
            *ctx.auto_update_at = ctx.now + kAutoUpdateDelay;
        }
    }
    return changed;
}

void update_prompt_buttons(Ui& area, const CardContext& ctx, bool dark, const std::string& update_label,
                           UiAction& action) {
    // The countdown changes the label every second; the id keeps a press
    // that straddles the change.
    if (icon_text_button(area, ctx.icon16(dark, IconKind::Download), update_label, true, dark, "update").clicked()) {
        // Cancel is checked first in cancel_row, then Update, then Skip, so when several are
        // clicked in one frame Skip overrides Update and Update overrides Cancel.
        action = UiAction::Update;
    }
    if (icon_text_button(area, ctx.icon16(dark, IconKind::Gear), "Skip", false, dark).clicked()) {
        action = UiAction::Skip;
    }
}

void cancel_row(Ui& row, const CardContext& ctx, bool dark, const std::string& update_label, UiAction& action) {
    if (icon_text_button(row, ctx.icon16(dark, IconKind::Close), "Cancel", false, dark).clicked()) {
        action = UiAction::Cancel;
    }
    // The rest of the row is filled right to left, so Update, placed first, sits at the far right
    // with Skip to its left.
    Ui rest = row.rest(Flow::RightToLeft, Cross::Center);
    update_prompt_buttons(rest, ctx, dark, update_label, action);
}

}  // namespace

std::string update_button_label(const std::optional<Clock::time_point>& deadline, Clock::time_point now) {
    // With no deadline there is no countdown, so the label carries no seconds; with one, it reads
    // like "Update (3s)".
    if (!deadline) return "Update";
    return "Update (" + std::to_string(whole_seconds_remaining(*deadline, now)) + "s)";
}

void update_card(Ui& ui, std::string_view current, const ReleaseInfo& release, CardContext& ctx, bool dark) {
    label(ui, "A new update is available", LineKind::Heading, dark);
    ui.add_space(18.0f);
    info_row(ui, ctx.icon24(dark, IconKind::Info), product_text("The current version is ", current), dark);
    ui.add_space(6.0f);
    info_row(ui, ctx.icon24(dark, IconKind::Download), product_text("You can update to ", release.version), dark);
    ui.add_space(6.0f);
    // The change-log row appears only when the release carries a URL, so the space after it
    // follows the download row directly otherwise.
    if (release.changelog_url) {
        const Texture* search = ctx.icon24(dark, IconKind::Search);
        Ui row = offer_row(ui, search != nullptr);
        changelog_link(row, search, *release.changelog_url, ctx, dark);
    }
    ui.add_space(10.0f);
    auto_update_checkbox(ui, ctx, dark);
}

void update_buttons(Ui& ui, const CardContext& ctx, bool dark, UiAction& action) {
    ui.add_space(12.0f);
    // The label is computed once per frame from the shared deadline and passed down, so the
    // countdown shown matches the one the check box sets.
    const std::string update_label = update_button_label(*ctx.auto_update_at, ctx.now);
    Ui row = ui.child(ui.allocate({ui.available_width(), kButtonHeight}), Flow::LeftToRight, Cross::Center);
    cancel_row(row, ctx, dark, update_label, action);
}

}  // namespace ostrel::gui
