/*
 * Implements the test fixture declared in the header. HeadlessImGui runs one Dear ImGui frame at a
 * time around a draw callback. JobLog hands out a JobStarter whose three entries only record their
 * arguments. AppTest builds a LauncherApp on a fresh worker channel with a scripted card in place
 * of the real one. Each AppTest::frame stores the action the card will return, then runs
 * app->update(ctx) inside one ImGui frame. XDG_DATA_HOME points at a scratch folder before the
 * first app is built, so any settings the app saves land there.
 */
#include "test_app_harness.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "paths/paths.h"
#include "settings/settings.h"

namespace ostrel::gui::test {

HeadlessImGui::HeadlessImGui(ImVec2 display) : context_(display) { build_atlas_if_needed(); }

void HeadlessImGui::build_atlas_if_needed() {
    // The atlas is built only when the font set has none, and atlas_builds counts each build, so a
    // test can see whether a font change forced a rebuild.
    if (ImGui::GetIO().Fonts->IsBuilt()) return;
    ostrel::test::build_font_atlas();
    ++atlas_builds;
}

void HeadlessImGui::frame(FakeFrame& ctx, const std::function<void()>& draw) {
    // The queue is swapped out before it runs, so font changes queued while this frame draws wait
    // for the next frame instead of changing the atlas mid-frame.
    auto changes = std::exchange(ctx.pending_font_changes, {});
    for (auto& change : changes) change(*ImGui::GetIO().Fonts);
    // A font change may leave the atlas unbuilt, and NewFrame needs a built atlas, so the rebuild
    // has to come after the changes and before the frame starts.
    build_atlas_if_needed();
    ctx.begin_frame();
    ImGui::NewFrame();
    // in_frame is true only while `draw` runs, between NewFrame and Render.
    ctx.in_frame = true;
    draw();
    ctx.in_frame = false;
    ImGui::Render();
}

JobStarter JobLog::starter() {
    JobStarter starter;
    // Each entry captures `this`, so the JobLog must outlive every app holding the starter; the
    // tests' `jobs = {}` assigns in place and keeps the same object.
    starter.update_check = [this](WorkerSender s, Config c, RepaintHandlePtr r, CancelFlag f) {
        checks.push_back(Check{std::move(s), std::move(c), std::move(r), std::move(f)});
    };
    starter.install = [this](WorkerSender s, ReleaseInfo rel, RepaintHandlePtr r, CancelFlag f) {
        installs.push_back(Install{std::move(s), std::move(rel), std::move(r), std::move(f)});
    };
    // The launch is logged before the result is chosen, so failed launches are counted too.
    starter.launch = [this](const std::filesystem::path& dir, bool imagej) -> Status {
        launches.push_back(Launch{dir, imagej});
        if (launch_error) return Error{*launch_error};
        return {};
    };
    return starter;
}

AppTest::AppTest() {
    // Set before the first app is built, so that app and every later one save into the scratch
    // folder.
    scratch.set_env("XDG_DATA_HOME", root.string());
    make_app();
}

// The application goes before its data folder and the environment.
AppTest::~AppTest() { app.reset(); }

void AppTest::make_app(Config config, bool imagej_mode, bool mockup) {
    WorkerChannel channel = make_worker_channel();
    // A copy of the sending end is kept before the receiver moves into the app; building a new app
    // drops the old receiver, so a sender kept from before sees its sends fail.
    sender.emplace(channel.sender);
    app = std::make_unique<LauncherApp>(std::move(channel.receiver), std::move(config), imagej_mode, mockup,
                                        jobs.starter());
    app->draw_card = [this](LauncherApp& a, FrameContext&, const AppState& snapshot, bool dark) {
        card_snapshots.push_back(snapshot);
        card_dark.push_back(dark);
        // The side effect is cleared as it is taken, so it runs in one frame only.
        if (auto effect = std::exchange(card_side_effect, {})) effect(a);
        // The action goes back to None after one card call, so an action passed to frame() is
        // carried out once.
        return std::exchange(next_action_, UiAction::None);
    };
}

void AppTest::frame(UiAction action) {
    next_action_ = action;
    imgui.frame(ctx, [&] { app->update(ctx); });
}

void AppTest::frame_after(Clock::duration step, UiAction action) {
    ctx.clock += step;
    frame(action);
}

void AppTest::send(WorkerMsg message) { ASSERT_TRUE(sender->send(std::move(message))); }

std::optional<Config> AppTest::saved_settings() const {
    // With no file on disk this gives nullopt without calling load_config.
    if (!std::filesystem::exists(settings_path())) return std::nullopt;
    return load_config(settings_path());
}

std::filesystem::path AppTest::expected_snapshot_dir() const {
    return root / "OstrelLauncher" / "instances" / "snapshot";
}

// One Windows download whose URLs contain the version, so two releases made here compare equal
// exactly when their versions do.
ReleaseInfo release(const std::string& version) {
    ReleaseInfo info;
    info.version = version;
    info.downloads.push_back(ReleaseDownload{"Windows", "https://example.test/" + version + "-Win64.zip", "windows",
                                             std::nullopt, "https://example.test/" + version + ".sha256"});
    info.changelog_url = "https://example.test/changes";
    return info;
}

std::string describe(const AppState& state) {
    std::ostringstream out;
    // Each alternative prints its name and main fields; Downloading shows downloaded/total,
    // UpdatingLauncher only downloaded.
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, state::Checking>) out << "Checking";
            if constexpr (std::is_same_v<S, state::Downloading>)
                out << "Downloading{" << s.version << ", " << s.progress.downloaded << "/" << s.progress.total << "}";
            if constexpr (std::is_same_v<S, state::Installing>) out << "Installing(" << s.version << ")";
            if constexpr (std::is_same_v<S, state::Launching>) out << "Launching(" << s.version << ")";
            if constexpr (std::is_same_v<S, state::Offline>) out << "Offline(" << s.version << ")";
            if constexpr (std::is_same_v<S, state::Error>) out << "Error(" << s.message << ")";
            if constexpr (std::is_same_v<S, state::UpToDate>) out << "UpToDate(" << s.version << ")";
            if constexpr (std::is_same_v<S, state::UpdatingLauncher>)
                out << "UpdatingLauncher{" << s.version << ", " << s.progress.downloaded << "}";
            if constexpr (std::is_same_v<S, state::LauncherUpdateFailed>) out << "LauncherUpdateFailed(" << s.message << ")";
            if constexpr (std::is_same_v<S, state::UpdateAvailable>)
                out << "UpdateAvailable{" << s.release.version << ", '" << s.current_version << "'}";
        },
        state);
    return out.str();
}

}  // namespace ostrel::gui::test
