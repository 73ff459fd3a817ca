#pragma once
// The launcher window's application object. It owns what the window shows
// (AppState), the receiving end of the current job's channel, the job's
// cancel flag, the two timers and the settings, and runs the frame: drain
// the channel, run the timers, apply the theme, draw the central card,
// schedule the next frames, carry out the user's choice.
// The gui module draws with Dear ImGui and GLFW and may use every module
// below it but main/.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <imgui.h>

#include "gui/app_state.h"
#include "gui/countdown.h"
#include "gui/icons.h"
#include "gui/mockup.h"
#include "gui/ui_action.h"
#include "gui/window_shell.h"
#include "messages/messages.h"
#include "release/release_info.h"
#include "settings/settings.h"
#include "util/result.h"

namespace ostrel::gui {

// How the window starts its jobs and the product. defaults() runs the real
// update check and install job on detached threads and starts the real
// executable; tests put recorders in their place. A default-made one is
// empty and must be filled before the first frame.
struct JobStarter {
    std::function<void(WorkerSender, Config, RepaintHandlePtr, CancelFlag)> update_check;
    std::function<void(WorkerSender, ReleaseInfo, RepaintHandlePtr, CancelFlag)> install;
    std::function<Status(const std::filesystem::path& instance_dir, bool imagej_mode)> launch;

    // Runs `work` on a detached thread of its own; throws std::system_error,
    // as std::thread does, when the system cannot start one.
    using ThreadStarter = std::function<void(std::function<void()> work)>;

    static JobStarter defaults();
    // The same jobs on threads from `start_thread` (tests hand in one that fails).
    static JobStarter defaults(ThreadStarter start_thread);
};

class LauncherApp;

// What draws the card inside the central panel; central_card by default.
using CardDrawer = std::function<UiAction(LauncherApp&, FrameContext&, const AppState&, bool dark)>;

// How long after an up-to-date check the product starts on its own.
inline constexpr Clock::duration kAutoLaunchDelay = std::chrono::milliseconds(1500);
// The central panel's inner margin, in points, on every side.
inline constexpr float kCentralPanelMargin = 8.0f;

class LauncherApp : public App {
public:
    LauncherApp(WorkerReceiver receiver, Config config, bool imagej_mode, bool mockup, JobStarter jobs);

    void update(FrameContext& ctx) override;

    // --- the window's data; the cards read and write some of it ---
    WorkerReceiver job_messages;            // the current job's messages; replaced when a job starts
    TextureHandle logo_light;               // "ostrel-logo-light"; empty when it did not decode
    TextureHandle logo_dark;                // "ostrel-logo-dark"; empty when it did not decode
    std::optional<IconSet> icons;           // all 24 icons, or none
    Config config;                          // the settings, owned by the window
    std::string mock_version = "6.0.0-snapshot42";
    std::optional<ReleaseInfo> offer;       // the release last offered; never cleared
    AppState state = state::Checking{};
    std::optional<Clock::time_point> launch_at;       // auto-launch deadline
    std::optional<Clock::time_point> auto_update_at;  // auto-update deadline, armed by the cards
    CancelFlag cancel = make_cancel_flag();           // the current job's flag
    bool imagej_mode = false;               // which executable the product start runs
    bool auto_update_allowed = true;        // false for good after a cancelled download
    bool mockup = false;
    // Set at start when the data folder may not be used: its error stays on
    // the screen, and Retry starts nothing.
    bool data_folder_refused = false;
    MockupTheme theme_override = MockupTheme::System;
    MockupScenario mockup_scenario = MockupScenario::Checking;
    // How many cards have been put up (show()), which of them the frame
    // drew last and, once a card has replaced another, from when presses
    // count on it.
    std::uint64_t cards_put_up = 0;
    std::optional<std::uint64_t> drawn_card;
    std::optional<Clock::time_point> presses_count_from;

    // --- how the frame reaches the outside world ---
    JobStarter jobs;
    CardDrawer draw_card;  // central_card when empty

    // The single steps of a frame, public so that the frame can be read as
    // its parts and tests can name them.
    void apply_message(FrameContext& ctx, WorkerMsg message);
    void carry_out(FrameContext& ctx, UiAction action);

    // Shows `message` and starts no job for the rest of the run.
    void refuse_data_folder(std::string message);

private:
    // Puts `next` up as a new card, in place of the one shown, whatever its
    // kind: a Retry that fails at once gives another Error card, which
    // must not take the second click of a double click on the first one.
    void show(AppState next);
    void normal_frame(FrameContext& ctx);
    void mockup_frame(FrameContext& ctx);
    // The central panel over the top `size` of the window, with the card in it.
    UiAction central_panel(FrameContext& ctx, const AppState& snapshot, bool dark, ImVec2 size);

    bool start_with_record(FrameContext& ctx, const std::string& version);  // true when it started
    void start_without_record(FrameContext& ctx, const std::string& version);
    void skip(FrameContext& ctx);
    void retry(FrameContext& ctx);
    void update_now(FrameContext& ctx);
    // A new channel and a new flag for the next job; gives the sending end.
    WorkerSender renew_channel();
};


// Whether the frame's system theme counts as dark (an unknown one does not).
bool system_is_dark(const FrameContext& ctx);

}  // namespace ostrel::gui
