#pragma once
// Drives the launcher's application object without a window: a recording
// FrameContext with a clock the test steps, Dear ImGui without a renderer,
// recorders in place of the jobs and the product start, a scripted card,
// and a scratch data folder (XDG_DATA_HOME) for settings.json.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/launcher_app.h"
#include "fake_frame.h"
#include "headless_context.h"
#include "support/counting_repaint.h"
#include "support/scratch.h"

namespace ostrel::gui::test {

using namespace std::chrono_literals;
using ostrel::test::CountingRepaint;

// One ImGui context with a 520 by 420 display for the test's lifetime.
class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 display = {520.0f, 420.0f});
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // Runs the queued font changes and rebuilds the atlas if they cleared
    // it, then one ImGui frame around `draw`.
    void frame(FakeFrame& ctx, const std::function<void()>& draw);
    // How often the atlas was built since the context was made.
    int atlas_builds = 0;

private:
    void build_atlas_if_needed();
    ostrel::test::HeadlessContext context_;
};

// What the jobs and the product start were asked to do.
struct JobLog {
    struct Check {
        WorkerSender sender;
        Config config;
        RepaintHandlePtr repaint;
        CancelFlag cancel;
    };
    struct Install {
        WorkerSender sender;
        ReleaseInfo release;
        RepaintHandlePtr repaint;
        CancelFlag cancel;
    };
    struct Launch {
        std::filesystem::path dir;
        bool imagej_mode;
    };
    std::vector<Check> checks;
    std::vector<Install> installs;
    std::vector<Launch> launches;
    // The result the next launches give; success when empty.
    std::optional<std::string> launch_error;

    JobStarter starter();
};

// A test of the application object: scratch data folder, ImGui, fake frame,
// job recorder, and an app built around a channel the test can send on.
class AppTest : public ::testing::Test {
public:  // table rows drive the fixture through lambdas
    AppTest();
    ~AppTest() override;

    // Builds `app` anew around a fresh channel; `sender` feeds it.
    void make_app(Config config = {}, bool imagej_mode = false, bool mockup = false);

    // One frame; the card returns `action` (None by default).
    void frame(UiAction action = UiAction::None);
    // Steps the clock, then runs one frame.
    void frame_after(Clock::duration step, UiAction action = UiAction::None);

    void send(WorkerMsg message);
    // The settings file as it is on disk now; empty when there is none.
    std::optional<Config> saved_settings() const;
    std::filesystem::path expected_snapshot_dir() const;

    // The data folder (XDG_DATA_HOME until the test ends).
    ostrel::test::ScratchFolder scratch{"ostrel-app-test"};
    std::filesystem::path root = scratch.path();
    HeadlessImGui imgui;
    FakeFrame ctx;
    JobLog jobs;
    std::unique_ptr<LauncherApp> app;
    std::optional<WorkerSender> sender;

    // What the card saw in each frame, and the choice it returns next.
    std::vector<AppState> card_snapshots;
    std::vector<bool> card_dark;
    // Runs inside the card in the next frame, after the snapshot is taken.
    std::function<void(LauncherApp&)> card_side_effect;

private:
    UiAction next_action_ = UiAction::None;
};

ReleaseInfo release(const std::string& version);
std::string describe(const AppState& state);

}  // namespace ostrel::gui::test
