#include "gui/launcher_app.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include <imgui.h>

#include "gui/cards/style.h"
#include "gui/central_card.h"
#include "gui/mockup.h"
#include "gui/theme.h"
#include "paths/paths.h"
#include "util/overloaded.h"
#include "util/utf8.h"

namespace ostrel::gui {

namespace {

constexpr Clock::duration kMinRepaintDelay = std::chrono::milliseconds(1);

// The window's panels are ImGui windows that stay where they are put. Their
// fill is the style's window background, which every frame starts from
// (window_shell.h), so they paint none of their own: with a software
// renderer, filling the whole window once more would double each frame's
// cost.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;

Clock::duration remaining_until(Clock::time_point deadline, Clock::time_point now) {
    return deadline > now ? deadline - now : Clock::duration::zero();
}

// The window's texts come from outside: paths and names as the file system
// and the release service gave them, and the system's error texts. ImGui's
// own UTF-8 decoder swallows the characters that follow a broken sequence,
// so each text is mended once, as it enters the window's state; the frames
// that draw it then never pay for it.
void make_valid(std::string& text) {
    if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

void make_texts_valid(WorkerMsg& message) {
    std::visit(
        Overloaded{
            [](msg::UpdateAvailable& m) {
                make_valid(m.release.version);
                make_valid(m.current_version);
            },
            [](auto& m) {
                if constexpr (requires { m.version; }) make_valid(m.version);
                if constexpr (requires { m.message; }) make_valid(m.message);
            },
        },
        message);
}

std::string failed_to_launch(std::string reason) {
    make_valid(reason);
    return "Failed to launch: " + reason;
}

}  // namespace


bool system_is_dark(const FrameContext& ctx) { return ctx.system_theme() == platform::SystemTheme::dark; }

LauncherApp::LauncherApp(WorkerReceiver receiver, Config config_in, bool imagej, bool mockup_mode, JobStarter starter)
    : job_messages(std::move(receiver)),
      config(std::move(config_in)),
      imagej_mode(imagej),
      mockup(mockup_mode),
      jobs(std::move(starter)) {}

void LauncherApp::update(FrameContext& ctx) {
    if (mockup) {
        mockup_frame(ctx);
    } else {
        normal_frame(ctx);
    }
}

void LauncherApp::normal_frame(FrameContext& ctx) {
    // Messages first, so that timers and drawing see the newest state. A
    // disconnected channel reads as an empty one.
    while (std::optional<WorkerMsg> message = job_messages.try_receive()) {
        apply_message(ctx, std::move(*message));
        ctx.request_repaint();
    }

    const Clock::time_point now = ctx.now();
    const bool countdown_expired = std::holds_alternative<state::UpdateAvailable>(state) && auto_update_at &&
                                   whole_seconds_remaining(*auto_update_at, now) == 0;

    if (launch_at && now >= *launch_at) {
        launch_at.reset();
        if (const auto* up_to_date = std::get_if<state::UpToDate>(&state)) {
            const std::string version = up_to_date->version;
            if (start_with_record(ctx, version)) ctx.request_repaint();
        }
    }

    const bool dark = system_is_dark(ctx);
    apply_theme(ctx, dark);

    // The card draws a copy, so what it changes goes to the app and not to
    // the picture it is drawing.
    const AppState snapshot = state;
    UiAction action = central_panel(ctx, snapshot, dark, ImGui::GetMainViewport()->WorkSize);

    // Wake up exactly when something will change: the countdown's next whole
    // second, and the auto-launch deadline. Nothing else asks for frames.
    if (auto_update_at) {
        const auto remaining = remaining_until(*auto_update_at, now);
        const auto sub_second = remaining - std::chrono::duration_cast<std::chrono::seconds>(remaining);
        ctx.request_repaint_after(std::max<Clock::duration>(sub_second, kMinRepaintDelay));
    }
    if (launch_at) {
        ctx.request_repaint_after(std::max<Clock::duration>(remaining_until(*launch_at, now), kMinRepaintDelay));
    }

    // A choice on the card wins over a countdown that ran out in this frame.
    if (action == UiAction::None && countdown_expired) action = UiAction::Update;
    carry_out(ctx, action);
}

void LauncherApp::mockup_frame(FrameContext& ctx) {
    // The theme of a frame comes before the panel, so a new choice there
    // shows from the next frame on.
    const bool dark = mockup_dark(theme_override, ctx.system_theme());
    apply_theme(ctx, dark);
    const bool escape = escape_pressed();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 panel_pos{viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - kMockupPanelHeight};
    const ImVec2 panel_size{viewport->WorkSize.x, kMockupPanelHeight};
    ImGui::SetNextWindowPos(panel_pos);
    ImGui::SetNextWindowSize(panel_size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMockupPanelMarginX, kMockupPanelMarginY));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##mockup-panel", nullptr, kPanelFlags);
    ImGui::PopStyleVar(3);
    // The line along the panel's upper edge, as the toolkit draws it between
    // a bottom panel and the rest: from edge to edge of the window, past the
    // clipping that keeps the panel's items off its margins.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(panel_pos, {panel_pos.x + panel_size.x, panel_pos.y + panel_size.y});
    paint_row_line(draw, panel_pos.x, panel_pos.x + panel_size.x, panel_pos.y, ImGui::GetColorU32(ImGuiCol_Separator));
    draw->PopClipRect();
    // The panel's labels take the secondary text colour of the cards' notes.
    const bool close = mockup_panel(to_u32(theme_colours(dark).secondary_text), imagej_mode, theme_override, mockup_scenario);
    ImGui::End();

    // Built after the panel, so a click on a state shows in the same frame.
    // app.state is neither read nor written here; the card's choice counts
    // for nothing.
    const AppState shown = mockup_state(mockup_scenario, mock_version);
    (void)central_panel(ctx, shown, dark, {viewport->WorkSize.x, viewport->WorkSize.y - kMockupPanelHeight});

    if (escape || close) ctx.close();
}

UiAction LauncherApp::central_panel(FrameContext& ctx, const AppState& snapshot, bool dark, ImVec2 size) {
    // A window over the window's area with an 8-point margin, the panel
    // fill as background, no border and square corners.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->WorkPos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kCentralPanelMargin, kCentralPanelMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##central-panel", nullptr, kPanelFlags);
    ImGui::PopStyleVar(3);
    const UiAction action = draw_card ? draw_card(*this, ctx, snapshot, dark) : central_card(*this, ctx, snapshot, dark);
    ImGui::End();
    return action;
}

void LauncherApp::show(AppState next) {
    state = std::move(next);
    ++cards_put_up;
}

void LauncherApp::apply_message(FrameContext& ctx, WorkerMsg message) {
    make_texts_valid(message);
    std::visit(
        Overloaded{
            [&](msg::Checking&) { show(state::Checking{}); },
            [&](msg::UpToDate& m) {
                show(state::UpToDate{std::move(m.version)});
                launch_at = ctx.now() + kAutoLaunchDelay;
                ctx.request_repaint_after(kAutoLaunchDelay);
            },
            [&](msg::Downloading& m) { show(state::Downloading{std::move(m.version), DownloadProgress{}}); },
            [&](msg::Progress& m) {
                // News of the download the card shows; the card stays.
                if (auto* downloading = std::get_if<state::Downloading>(&state)) {
                    downloading->progress = m.progress;
                } else if (auto* updating = std::get_if<state::UpdatingLauncher>(&state)) {
                    updating->progress = m.progress;
                } else {
                    show(state::Downloading{std::string(), m.progress});
                }
            },
            [&](msg::Installing& m) { show(state::Installing{std::move(m.version)}); },
            [&](msg::Launch& m) { start_with_record(ctx, m.version); },
            [&](msg::LaunchInstalled& m) { start_without_record(ctx, m.version); },
            [&](msg::Error& m) { show(state::Error{std::move(m.message)}); },
            [&](msg::Cancelled&) {
                if (offer) {
                    show(state::UpdateAvailable{*offer, config.installed_version.value_or(std::string())});
                    auto_update_at.reset();
                    auto_update_allowed = false;
                } else {
                    show(state::Error{"Download cancelled"});
                }
            },
            [&](msg::UpdatingLauncher& m) {
                show(state::UpdatingLauncher{std::move(m.version), DownloadProgress{}});
            },
            [&](msg::LauncherUpdateFailed& m) { show(state::LauncherUpdateFailed{std::move(m.message)}); },
            [&](msg::UpdateAvailable& m) {
                offer = m.release;
                show(state::UpdateAvailable{std::move(m.release), std::move(m.current_version)});
            },
        },
        message);
}

void LauncherApp::carry_out(FrameContext& ctx, UiAction action) {
    switch (action) {
        case UiAction::None: return;
        case UiAction::Retry: retry(ctx); return;
        case UiAction::Close:
        case UiAction::Cancel: ctx.close(); return;
        case UiAction::Update: update_now(ctx); return;
        case UiAction::Skip: skip(ctx); return;
    }
}

bool LauncherApp::start_with_record(FrameContext& ctx, const std::string& version) {
    show(state::Launching{version});
    if (Status started = jobs.launch(snapshot_dir(), imagej_mode); !started) {
        show(state::Error{failed_to_launch(started.error())});
        return false;
    }
    config.installed_version = version;
    config.installed_path = snapshot_dir();
    config.last_checked = utc_timestamp_now();
    (void)save_config(config);  // the product runs either way; the next start checks again
    ctx.close();
    return true;
}

void LauncherApp::start_without_record(FrameContext& ctx, const std::string& version) {
    show(state::Offline{version});
    if (Status started = jobs.launch(snapshot_dir(), imagej_mode); !started) {
        show(state::Error{failed_to_launch(started.error())});
        return;
    }
    ctx.close();
}

void LauncherApp::skip(FrameContext& ctx) {
    const std::filesystem::path folder = snapshot_dir();
    show(state::Launching{config.installed_version.value_or("unknown")});
    auto_update_at.reset();
    if (Status started = jobs.launch(folder, imagej_mode); !started) {
        show(state::Error{failed_to_launch(started.error())});
        return;
    }
    // The skipped release is not recorded: installed_version stays as it was.
    config.installed_path = snapshot_dir();
    config.last_checked = utc_timestamp_now();
    (void)save_config(config);
    ctx.close();
}

WorkerSender LauncherApp::renew_channel() {
    WorkerChannel channel = make_worker_channel();
    // Dropping the old receiving end makes the old job's sends fail quietly.
    job_messages = std::move(channel.receiver);
    cancel = make_cancel_flag();
    return std::move(channel.sender);
}

void LauncherApp::refuse_data_folder(std::string message) {
    state = state::Error{std::move(message)};
    data_folder_refused = true;
}

void LauncherApp::retry(FrameContext& ctx) {
    // Nothing in the data folder is touched in this run, not even by a check:
    // the error stays.
    if (data_folder_refused) return;
    set_cancelled(cancel);  // the old job stops at its next check
    auto_update_at.reset();
    WorkerSender sender = renew_channel();
    jobs.update_check(std::move(sender), config, ctx.repaint_handle(), cancel);
    show(state::Checking{});
}

void LauncherApp::update_now(FrameContext& ctx) {
    auto_update_at.reset();
    if (!offer) return;
    ReleaseInfo release = *offer;
    // The old flag stays unset: the check that made the offer is done with it.
    WorkerSender sender = renew_channel();
    show(state::Downloading{release.version, DownloadProgress{}});
    jobs.install(std::move(sender), std::move(release), ctx.repaint_handle(), cancel);
}

}  // namespace ostrel::gui
