// The launcher as a user meets it: build/ostrel-launcher runs in a real
// window, aimed through its settings file at a release service on
// 127.0.0.1, and the test presses its buttons with real pointer and key
// events. Each test then looks at what the user would be left with: whether
// the product started (the demo product records every start), the
// launcher's exit code, settings.json and the data folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "launcher_driver.h"
#include "settings/settings.h"
#include "support/demo_product.h"
#include "support/files.h"
#include "support/release_service.h"
#include "support/scratch.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;
using test::DemoRun;
using test::read_file;
using test::ReleaseService;

const std::string kInstalled = "6.0.0-snapshot41";
const std::string kNewer = "6.0.0-snapshot42";

// Every file below `root` with its content and modification time: two
// equal maps mean nothing was written in between.
std::map<std::string, std::string> tree_with_times(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[name + "/"] = "";
            continue;
        }
        tree[name] = read_file(entry.path()) + "@" +
                     std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    }
    return tree;
}

class LauncherE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY unset); run under scripts/with-display";
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-e2e");
        root_ = scratch_->path();
        fs::create_directories(tmp_folder());
        fs::create_directories(root_ / "served");
        service_ = std::make_unique<ReleaseService>(root_ / "served");
        // The release answer, with a switch to make it fail and the time of
        // each request.
        service_->server().route("/api/snapshots/latest", [this](const test::Request&, test::ResponseWriter& out) {
            {
                std::lock_guard lock(mutex_);
                api_times_.push_back(Clock::now());
            }
            if (answer_fails_) {
                out.send_reply(test::Reply::text("service trouble", 503));
                return;
            }
            out.send_reply(test::Reply::text(service_->answer_json()).with_header("Content-Type", "application/json"));
        });
    }

    void TearDown() override {
        launcher_.reset();
        service_.reset();
        // A failed case's folder stays for a look at its logs and settings.
        if (HasFailure() && scratch_) std::cerr << "left for inspection: " << scratch_->keep() << "\n";
        scratch_.reset();
    }

    fs::path data_home() const { return root_ / "data"; }
    fs::path data_folder() const { return data_home() / "OstrelLauncher"; }
    fs::path settings_file() const { return data_folder() / "settings.json"; }
    fs::path instance_folder() const { return data_folder() / "instances" / "snapshot"; }
    fs::path tmp_folder() const { return root_ / "tmp"; }

    // Publishes `version` with the demo product; `padding` makes its archive larger.
    void publish(const std::string& version, std::size_t padding = 0) {
        const std::string archive = test::demo_archive_name(version);
        test::write_file(root_ / "served" / archive, test::demo_product_archive(version, padding));
        service_->publish_snapshot(version, archive);
    }

    // settings.json as an earlier run left it, aimed at the service.
    void write_settings(std::optional<std::string> installed_version, bool auto_update = true) {
        Config config;
        config.api_base_url = service_->base_url();
        config.installed_version = std::move(installed_version);
        config.auto_update = auto_update;
        ASSERT_TRUE(write_config(config, settings_file()).ok());
        settings_text_ = read_file(settings_file());
        settings_tree_ = tree_with_times(data_folder());
    }

    void preinstall(const std::string& version) { test::install_demo_product(instance_folder(), version); }

    void start(std::vector<std::string> args = {}) {
        launcher_ = std::make_unique<LauncherProcess>(
            OSTREL_LAUNCHER_EXE, args,
            std::vector<std::string>{"XDG_DATA_HOME=" + data_home().string(), "TMPDIR=" + tmp_folder().string(),
                                     "OSTREL_DEMO_PRODUCT_NO_WINDOW=1"},
            root_ / "launcher.log");
        ASSERT_TRUE(launcher_->started());
        ASSERT_TRUE(launcher_->wait_window(60s)) << "no window titled \"Ostrel Launcher\"; launcher output:\n"
                                                 << launcher_->log();
        shown_at_ = Clock::now();
    }

    // The screen once it shows `screen`; fails the test otherwise.
    Image expect_screen(Screen screen, std::chrono::milliseconds timeout = 60s) {
        auto image = launcher_->wait_screen(screen, timeout);
        if (!image) {
            auto last = launcher_->screenshot();
            ADD_FAILURE() << "expected " << describe(screen) << ", but the window shows "
                          << (last ? describe(classify(*last)) + " with " + describe(find_buttons(*last)) : "nothing")
                          << (launcher_->running() ? "" : " (the launcher has exited)") << "; launcher output:\n"
                          << launcher_->log();
            return {};
        }
        return *image;
    }

    int exit_code(std::chrono::milliseconds timeout = 60s) {
        const auto code = launcher_->wait_exit(timeout);
        EXPECT_TRUE(code.has_value()) << "the launcher did not exit; output:\n" << launcher_->log();
        return code.value_or(-1);
    }

    std::vector<DemoRun> runs() const { return test::read_demo_runs(data_home() / test::kDemoRunsFileName); }

    Config settings() const {
        const auto parsed = parse_config(read_file(settings_file()));
        EXPECT_TRUE(parsed.ok()) << read_file(settings_file());
        return parsed.ok() ? parsed.value() : Config{};
    }

    std::size_t api_requests() const {
        std::lock_guard lock(mutex_);
        return api_times_.size();
    }
    Clock::time_point first_api_request() const {
        std::lock_guard lock(mutex_);
        return api_times_.empty() ? Clock::time_point{} : api_times_.front();
    }
    // Requests for the archive itself (primary or mirror), digests left out.
    std::size_t archive_requests() const {
        std::size_t count = 0;
        for (const auto& exchange : service_->server().requests()) {
            const std::string& path = exchange.request.path;
            if ((path.starts_with("/files/") || path.starts_with("/mirror/")) && !path.ends_with(".sha256")) ++count;
        }
        return count;
    }

    void expect_product_started(const std::string& program, const std::string& version) {
        const auto started = runs();
        ASSERT_EQ(started.size(), 1u) << "the product should have started exactly once";
        EXPECT_EQ(started[0].program, program);
        EXPECT_EQ(started[0].version, version);
        EXPECT_EQ(started[0].arguments, "0") << "the product is started without arguments";
        EXPECT_EQ(started[0].stdin_target, "/dev/null");
        EXPECT_EQ(started[0].stdout_target, "/dev/null");
        EXPECT_EQ(started[0].stderr_target, "/dev/null");
    }

    // A launch that records: the version, the instance path and a fresh time stamp.
    void expect_launch_recorded(const std::string& version) {
        const Config config = settings();
        EXPECT_EQ(config.api_base_url, service_->base_url());
        EXPECT_EQ(config.installed_version, version);
        EXPECT_EQ(config.installed_path, instance_folder());
        ASSERT_TRUE(config.last_checked.has_value());
        EXPECT_TRUE(std::regex_match(*config.last_checked, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << *config.last_checked;
        const std::time_t now = std::time(nullptr);
        char today[11];
        std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
        EXPECT_EQ(config.last_checked->substr(0, 10), today);
    }

    // The installed snapshot is `version`, flattened, with no leftovers of an install.
    void expect_installed(const std::string& version) {
        EXPECT_EQ(read_file(instance_folder() / "VERSION"), version + "\n");
        EXPECT_TRUE(fs::exists(instance_folder() / test::kGuiExecutable));
        EXPECT_TRUE(fs::exists(instance_folder() / test::kImageJExecutable));
        EXPECT_FALSE(fs::exists(instance_folder() / "ostrel-snapshot"));
        EXPECT_FALSE(fs::exists(data_folder() / "instances" / "snapshot-temp"));
        EXPECT_FALSE(fs::exists(data_folder() / "instances" / "snapshot-old"));
        EXPECT_TRUE(fs::is_empty(tmp_folder())) << "the downloaded archive should be gone";
    }

    void expect_settings_untouched() {
        EXPECT_EQ(read_file(settings_file()), settings_text_);
        auto tree = tree_with_times(data_folder());
        // An install that started takes its lock file, which stays for good.
        if (!settings_tree_.contains("instances/install.lock")) tree.erase("instances/install.lock");
        EXPECT_EQ(tree, settings_tree_) << "nothing in the data folder may change";
    }

    // The error screen that a failing release service gives when nothing is
    // installed.
    Image expect_error_screen() {
        publish(kInstalled);
        answer_fails_ = true;
        write_settings(std::nullopt);
        start();
        return expect_screen(Screen::error);
    }

    // Focuses the window, puts the pointer on `target`, rests there for
    // `rest` seconds and runs the xdotool commands of `gesture`.
    bool gesture_on(const Rect& target, const std::string& rest, const std::string& gesture) {
        const std::string& window = launcher_->window();
        return test::run_command("xdotool windowfocus " + window + " mousemove --window " + window + " " +
                                 std::to_string(target.centre_x()) + " " + std::to_string(target.centre_y()) +
                                 " sleep " + rest + " " + gesture)
                   .exit_code == 0;
    }

    // The update offer's buttons, left to right: Cancel, Skip, Update.
    std::vector<Button> offer_buttons(const Image& image) {
        auto buttons = find_buttons(image);
        EXPECT_EQ(buttons.size(), 3u) << describe(buttons);
        buttons.resize(3);
        return buttons;
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
    std::unique_ptr<ReleaseService> service_;
    std::unique_ptr<LauncherProcess> launcher_;
    std::atomic<bool> answer_fails_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> api_times_;
    std::string settings_text_;
    std::map<std::string, std::string> settings_tree_;
    // When the window was seen: it appears with its first frame, which can
    // come seconds after the check began in a sanitizer build on a busy machine.
    Clock::time_point shown_at_;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// ---------------------------------------------------------------- first install

struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    const char* program;
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }


class FirstInstall : public LauncherE2e, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FirstInstall, DownloadsInstallsAndStartsTheProductWithoutAsking) {
    publish(kInstalled, 256 * 1024);
    // The archive waits until the progress has been seen, however long the
    // window takes to show its first frame.
    service_->hold_downloads();
    write_settings(std::nullopt);
    start(GetParam().args);
    EXPECT_EQ(launcher_->window_size(), (test::Geometry{520, 420}));
    const Image progress = expect_screen(Screen::progress);
    EXPECT_TRUE(shows_progress_bar(progress));
    service_->release_downloads();

    EXPECT_EQ(exit_code(), 0);
    expect_product_started(GetParam().program, kInstalled);
    expect_launch_recorded(kInstalled);
    EXPECT_TRUE(settings().auto_update);
    expect_installed(kInstalled);
    EXPECT_EQ(api_requests(), 1u);
}

INSTANTIATE_TEST_SUITE_P(LaunchModes, FirstInstall,
                         ::testing::Values(ModeCase{"Ostrel", {}, test::kGuiExecutable},
                                           ModeCase{"ImageJ", {"--mode", "imagej"}, test::kImageJExecutable}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two launchers of one user, each on a data folder of its own, share one
// temporary folder and install the same version at the same time. The
// second one's download used to remove the first one's held archive, which
// then failed its check ("File was replaced after it was written"), and
// the first one's clean-up removed the second one's archive by name: both
// windows ended on an error.
TEST_F(LauncherE2e, TwoLaunchersOnTwoDataFoldersInstallTheSameVersionAtOnce) {
    publish(kInstalled, 256 * 1024);
    // Both downloads stay under way until both launchers have started theirs.
    service_->hold_downloads();
    write_settings(std::nullopt);
    const fs::path second_home = root_ / "second-data";
    const fs::path second_folder = second_home / "OstrelLauncher";
    Config config;
    config.api_base_url = service_->base_url();
    ASSERT_TRUE(write_config(config, second_folder / "settings.json").ok());

    start();
    expect_screen(Screen::progress);
    LauncherProcess second(OSTREL_LAUNCHER_EXE, {},
                           {"XDG_DATA_HOME=" + second_home.string(), "TMPDIR=" + tmp_folder().string(),
                            "OSTREL_DEMO_PRODUCT_NO_WINDOW=1"},
                           root_ / "second.log");
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.wait_window(60s)) << second.log();
    EXPECT_TRUE(second.wait_screen(Screen::progress, 60s)) << second.log();
    EXPECT_TRUE(wait_until([&] { return archive_requests() == 2; }, 60s)) << archive_requests() << " downloads";
    service_->release_downloads();

    EXPECT_EQ(exit_code(), 0) << launcher_->log();
    EXPECT_EQ(second.wait_exit(60s), 0) << second.log();
    expect_product_started(test::kGuiExecutable, kInstalled);
    const auto second_runs = test::read_demo_runs(second_home / test::kDemoRunsFileName);
    ASSERT_EQ(second_runs.size(), 1u) << "the second launcher's product should have started once";
    EXPECT_EQ(second_runs[0].version, kInstalled);
    expect_installed(kInstalled);
    EXPECT_EQ(read_file(second_folder / "instances" / "snapshot" / "VERSION"), kInstalled + "\n");
    const auto second_settings = parse_config(read_file(second_folder / "settings.json"));
    ASSERT_TRUE(second_settings.ok());
    EXPECT_EQ(second_settings.value().installed_version, kInstalled);
    EXPECT_TRUE(fs::is_empty(second_folder / "temp")) << "the second one's archive went to its own folder and is gone";
}

// ---------------------------------------------------------------- up to date

TEST_F(LauncherE2e, UpToDateStartsTheInstalledProductAboutOneAndAHalfSecondsAfterTheCheck) {
    preinstall(kInstalled);
    publish(kInstalled);
    write_settings(kInstalled);
    start();

    std::optional<Clock::time_point> product_started;
    ASSERT_TRUE(wait_until(
        [&] {
            if (!product_started && !runs().empty()) product_started = Clock::now();
            return product_started && !launcher_->running();
        },
        60s, 10ms))
        << launcher_->log();
    EXPECT_EQ(exit_code(), 0);
    ASSERT_EQ(api_requests(), 1u);
    EXPECT_GE(seconds_between(first_api_request(), *product_started), 1.4) << "the product must wait for the auto-launch";
    EXPECT_LE(seconds_between(shown_at_, *product_started), 4.0) << "from the first frame on";

    expect_product_started(test::kGuiExecutable, kInstalled);
    expect_launch_recorded(kInstalled);
    EXPECT_EQ(archive_requests(), 0u) << "nothing is downloaded when up to date";
    EXPECT_EQ(read_file(instance_folder() / "VERSION"), kInstalled + "\n");
}

// ---------------------------------------------------------------- update offer

TEST_F(LauncherE2e, OfferInstallsTheUpdateWhenTheCountdownRunsOut) {
    preinstall(kInstalled);
    publish(kNewer);
    write_settings(kInstalled, /*auto_update=*/true);
    start();
    expect_screen(Screen::offer);
    ASSERT_FALSE(HasFailure());

    std::optional<Clock::time_point> download_started;
    ASSERT_TRUE(wait_until(
        [&] {
            if (!download_started && archive_requests() > 0) download_started = Clock::now();
            return !launcher_->running();
        },
        60s, 10ms))
        << launcher_->log();
    ASSERT_TRUE(download_started) << "the countdown should have started the download";
    EXPECT_GE(seconds_between(first_api_request(), *download_started), 4.5)
        << "the download may only start when the 5-second countdown has run out";
    EXPECT_LE(seconds_between(shown_at_, *download_started), 8.0) << "from the first frame on";

    EXPECT_EQ(exit_code(), 0);
    expect_product_started(test::kGuiExecutable, kNewer);
    expect_launch_recorded(kNewer);
    expect_installed(kNewer);
}

struct OfferButtonCase {
    const char* name;
    int button;  // 0 Cancel, 1 Skip
    bool starts_product;
};
void PrintTo(const OfferButtonCase& c, std::ostream* out) { *out << c.name; }


class OfferButton : public LauncherE2e, public ::testing::WithParamInterface<OfferButtonCase> {};

TEST_P(OfferButton, AnswersTheOfferWithoutDownloading) {
    preinstall(kInstalled);
    publish(kNewer);
    // No countdown (its own tests cover it): on a busy machine it could run
    // out before the click lands, and Update would answer instead.
    write_settings(kInstalled, /*auto_update=*/false);
    start();
    const Image offer = expect_screen(Screen::offer);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(launcher_->click(offer_buttons(offer)[GetParam().button].rect));

    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(archive_requests(), 0u);
    EXPECT_EQ(read_file(instance_folder() / "VERSION"), kInstalled + "\n");
    if (GetParam().starts_product) {
        // Skip starts what is installed and records where and when, but not a new version.
        expect_product_started(test::kGuiExecutable, kInstalled);
        expect_launch_recorded(kInstalled);
        EXPECT_FALSE(settings().auto_update) << "Skip leaves the choice as it was";
    } else {
        EXPECT_TRUE(runs().empty()) << "Cancel must not start the product";
        expect_settings_untouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, OfferButton,
                         ::testing::Values(OfferButtonCase{"Cancel", 0, false}, OfferButtonCase{"Skip", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherE2e, CancelOfTheDownloadReturnsToTheOfferWithoutCountdown) {
    preinstall(kInstalled);
    publish(kNewer, 4 * 1024 * 1024);
    service_->hold_downloads();  // the download is still running when its Cancel is pressed
    write_settings(kInstalled, /*auto_update=*/true);
    start();
    // On a busy machine the 5-second countdown may start the download
    // before the test has seen the offer; either way the download runs.
    const auto first = launcher_->wait_screen(
        [](const Image& i) { return classify(i) == Screen::offer || classify(i) == Screen::progress; }, 60s);
    ASSERT_TRUE(first) << "neither the offer nor the download showed; launcher output:\n" << launcher_->log();
    std::optional<int> counting_width;  // "Update (5s)"
    if (classify(*first) == Screen::offer) {
        counting_width = offer_buttons(*first)[2].rect.width();
        ASSERT_TRUE(launcher_->click(offer_buttons(*first)[2].rect));
    }

    const Image progress = expect_screen(Screen::progress);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(archive_requests(), 1u);
    ASSERT_TRUE(launcher_->click(find_buttons(progress).at(0).rect));

    const Image back = expect_screen(Screen::offer);
    ASSERT_FALSE(HasFailure());
    if (counting_width) {
        EXPECT_LT(offer_buttons(back)[2].rect.width(), *counting_width - 10)
            << "the Update button should read \"Update\" again, without a countdown";
    }
    const std::size_t requests_after_cancel = archive_requests();
    EXPECT_TRUE(fs::is_empty(tmp_folder())) << "a cancelled download leaves no archive";

    // The countdown is not armed again: nothing starts on its own.
    std::this_thread::sleep_for(6500ms);
    EXPECT_EQ(archive_requests(), requests_after_cancel);
    const auto still = launcher_->screenshot();
    ASSERT_TRUE(still);
    EXPECT_EQ(classify(*still), Screen::offer);

    ASSERT_TRUE(launcher_->click(offer_buttons(*still)[0].rect));  // Cancel of the offer
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(read_file(instance_folder() / "VERSION"), kInstalled + "\n");
    expect_settings_untouched();
}

// One gesture, one action: the offer that comes back after the download's
// Cancel stands on the spot where that Cancel was, with a Cancel of its
// own that closes the window. A double click, or Space pressed twice, on
// the download's Cancel cancels the download and leaves the offer up; a
// deliberate click on the offer's Cancel, 0.6 s after it appeared, closes
// the window as usual.
struct GestureCase {
    const char* name;
    const char* gesture;  // xdotool commands, with the pointer on the download's Cancel
};

class OneGesture : public LauncherE2e, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(OneGesture, OnTheDownloadsCancelKeepsTheOfferThatReplacesIt) {
    preinstall(kInstalled);
    publish(kNewer, 4 * 1024 * 1024);
    service_->hold_downloads();  // the download is still running when its Cancel is pressed
    write_settings(kInstalled, /*auto_update=*/false);
    start();
    const Image offer = expect_screen(Screen::offer);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(launcher_->click(offer_buttons(offer)[2].rect));  // Update
    const Image progress = expect_screen(Screen::progress);
    ASSERT_FALSE(HasFailure());
    const Rect cancel = find_buttons(progress).at(0).rect;

    const std::string window = launcher_->window();
    ASSERT_TRUE(gesture_on(cancel, "0.3", GetParam().gesture));
    test::run_command("xdotool mousemove 1279 1023");

    // The offer comes back, and stays.
    const auto back = launcher_->wait_screen(Screen::offer, 60s);
    const auto seen = Clock::now();
    ASSERT_TRUE(launcher_->running()) << "one gesture closed the window";
    ASSERT_TRUE(back) << "the download's Cancel should lead back to the offer; launcher output:\n" << launcher_->log();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(launcher_->running()) << "one gesture closed the window";
    const auto still = launcher_->screenshot();
    ASSERT_TRUE(still);
    EXPECT_EQ(classify(*still), Screen::offer);

    // 0.6 s after the offer appeared its Cancel works: the press comes
    // after the pointer's rest.
    std::this_thread::sleep_until(seen + 400ms);
    const Rect offer_cancel = offer_buttons(*still)[0].rect;
    ASSERT_EQ(test::run_command("xdotool mousemove --window " + window + " " + std::to_string(offer_cancel.centre_x()) +
                                " " + std::to_string(offer_cancel.centre_y()) + " sleep 0.2 click 1")
                  .exit_code,
              0);
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(read_file(instance_folder() / "VERSION"), kInstalled + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, OneGesture,
    ::testing::Values(GestureCase{"DoubleClick120ms", "click --repeat 2 --delay 120 1"},
                      GestureCase{"DoubleClick200ms", "click --repeat 2 --delay 200 1"},
                      GestureCase{"TabSpaceSpace", "mousemove 1279 1023 key Tab sleep 0.3 key --delay 150 space space"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys typed faster than the window draws each reach it, in order: Tab Tab
// Tab on the offer goes from the change-log link over the check box to
// Cancel, and Enter presses Cancel, at a quick typist's speed too.
class TypedKeys : public LauncherE2e, public ::testing::WithParamInterface<int> {};

TEST_P(TypedKeys, TabTabTabEnterOnTheOfferPressesCancel) {
    preinstall(kInstalled);
    publish(kNewer);
    write_settings(kInstalled, /*auto_update=*/false);
    start();
    expect_screen(Screen::offer);
    ASSERT_FALSE(HasFailure());
    // After a rest longer than the new card's double-click time.
    ASSERT_EQ(test::run_command("xdotool windowfocus " + launcher_->window() + " sleep 0.6 key --delay " +
                                std::to_string(GetParam()) + " Tab Tab Tab Return")
                  .exit_code,
              0);
    EXPECT_EQ(exit_code(10s), 0) << "Cancel closes the window";
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(archive_requests(), 0u);
    expect_settings_untouched();
}

INSTANTIATE_TEST_SUITE_P(KeyDelays, TypedKeys, ::testing::Values(10, 20),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST_F(LauncherE2e, AutoUpdateCheckBoxSavesTheSettingAndStopsTheCountdown) {
    preinstall(kInstalled);
    publish(kNewer);
    write_settings(kInstalled, /*auto_update=*/true);
    start();
    const Image offer = expect_screen(Screen::offer);
    ASSERT_FALSE(HasFailure());
    const int counting_width = offer_buttons(offer)[2].rect.width();
    const auto checked = find_checked_box(offer);
    ASSERT_TRUE(checked) << "the auto-update check box should be checked";
    ASSERT_TRUE(launcher_->click(*checked));

    const Rect box = *checked;
    const auto unchecked = launcher_->wait_screen([&](const Image& i) { return box_checked(i, box) == false; }, 30s);
    ASSERT_TRUE(unchecked && box_checked(*unchecked, box) == false) << "the box should show unchecked";
    EXPECT_TRUE(wait_until([&] { return !settings().auto_update; }, 30s)) << read_file(settings_file());
    Config expected;
    expected.api_base_url = service_->base_url();
    expected.installed_version = kInstalled;
    expected.auto_update = false;
    EXPECT_EQ(settings(), expected) << "only auto_update may change";
    EXPECT_LT(offer_buttons(*unchecked)[2].rect.width(), counting_width - 10) << "the countdown should have stopped";

    std::this_thread::sleep_for(6s);
    EXPECT_EQ(archive_requests(), 0u) << "with the box unchecked nothing starts on its own";

    // Checking it again saves true and counts down anew.
    ASSERT_TRUE(launcher_->click(box));
    const auto rechecked = launcher_->wait_screen([&](const Image& i) { return box_checked(i, box) == true; }, 30s);
    ASSERT_TRUE(rechecked && box_checked(*rechecked, box) == true) << "the box should show checked again";
    EXPECT_TRUE(wait_until([&] { return settings().auto_update; }, 30s));
    EXPECT_GT(offer_buttons(*rechecked)[2].rect.width(), counting_width - 10);

    ASSERT_TRUE(launcher_->click(offer_buttons(*rechecked)[0].rect));
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(archive_requests(), 0u);
}

// ---------------------------------------------------------------- error screen

struct ErrorButtonCase {
    const char* name;
    int button;  // 0 Retry, 1 Close
    bool installs;
};
void PrintTo(const ErrorButtonCase& c, std::ostream* out) { *out << c.name; }


class ErrorButton : public LauncherE2e, public ::testing::WithParamInterface<ErrorButtonCase> {};

TEST_P(ErrorButton, ServiceFailureWithNothingInstalledShowsTheErrorScreen) {
    const Image error = expect_error_screen();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(api_requests(), 1u);
    EXPECT_FALSE(fs::exists(instance_folder()));

    // Escape does nothing outside the mock-up.
    ASSERT_TRUE(launcher_->press_key("Escape"));
    EXPECT_FALSE(launcher_->wait_exit(700ms)) << "Escape must not close a normal window";

    answer_fails_ = false;
    ASSERT_TRUE(launcher_->click(find_buttons(error).at(GetParam().button).rect));
    EXPECT_EQ(exit_code(), 0);
    if (GetParam().installs) {
        EXPECT_EQ(api_requests(), 2u) << "Retry asks the service again";
        expect_product_started(test::kGuiExecutable, kInstalled);
        expect_launch_recorded(kInstalled);
        expect_installed(kInstalled);
    } else {
        EXPECT_EQ(api_requests(), 1u);
        EXPECT_TRUE(runs().empty());
        EXPECT_FALSE(fs::exists(instance_folder()));
        expect_settings_untouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, ErrorButton,
                         ::testing::Values(ErrorButtonCase{"Retry", 0, true}, ErrorButtonCase{"Close", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One gesture, one action, also where Retry fails at once: the error that
// comes back is a card of its own, though it looks the same as the one
// before, and a double or triple click on Retry asks the service once.
class RetryGesture : public LauncherE2e, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(RetryGesture, OnAFailingRetryAsksTheServiceOnce) {
    const Image error = expect_error_screen();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(api_requests(), 1u);
    const std::vector<Button> buttons = find_buttons(error);
    ASSERT_EQ(buttons.size(), 2u) << describe(buttons);

    // After a rest longer than the double-click time of the card shown.
    ASSERT_TRUE(gesture_on(buttons[0].rect, "0.6", GetParam().gesture));  // Retry
    // Close, after the click helper's rest, by when whatever the gesture
    // started has long asked the service.
    ASSERT_TRUE(launcher_->click(buttons[1].rect));
    EXPECT_EQ(exit_code(10s), 0);
    EXPECT_EQ(api_requests(), 2u) << "one gesture, one retry";
    EXPECT_TRUE(runs().empty());
}

INSTANTIATE_TEST_SUITE_P(Gestures, RetryGesture,
                         ::testing::Values(GestureCase{"DoubleClick120ms", "click --repeat 2 --delay 120 1"},
                                           GestureCase{"DoubleClick200ms", "click --repeat 2 --delay 200 1"},
                                           GestureCase{"TripleClick", "click --repeat 3 --delay 120 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- mock-up

// The panel's "Close": the right-most text at the right end of the panel
// along the window's bottom edge.
std::optional<Rect> mockup_close_button(const Image& image) {
    const int panel_top = image.height - 44;
    std::optional<Rect> text;
    for (int y = image.height - 3; y > panel_top + 2 && !text; --y) {
        for (int x = image.width - 9; x > image.width / 2; --x) {
            const Rgb c = image.at(x, y);
            if (c.r + c.g + c.b < 250) {  // the dark text of the label
                text = Rect{x - 30, y - 6, x + 1, y + 6};
                break;
            }
        }
    }
    return text;
}

struct MockupCase {
    const char* name;
    bool escape;
};
void PrintTo(const MockupCase& c, std::ostream* out) { *out << c.name; }


class MockupClose : public LauncherE2e, public ::testing::WithParamInterface<MockupCase> {};

TEST_P(MockupClose, ClosesWithExitZeroAndWritesNothing) {
    preinstall(kInstalled);
    publish(kNewer);
    write_settings(kInstalled);
    start({"--mockup"});
    EXPECT_EQ(launcher_->window_size(), (test::Geometry{520, 464}));
    // Wait for a drawn frame: the light background and the panel's "Close"
    // (a window that has not drawn yet is black, and black is no label).
    const auto shown = launcher_->wait_screen(
        [](const Image& image) {
            const Rgb corner = image.at(10, 10);
            return corner.r + corner.g + corner.b > 600 && mockup_close_button(image).has_value();
        },
        60s);
    ASSERT_TRUE(shown);
    if (GetParam().escape) {
        ASSERT_TRUE(launcher_->press_key("Escape"));
    } else {
        const auto close = mockup_close_button(*shown);
        ASSERT_TRUE(close) << "no \"Close\" in the mock-up panel";
        ASSERT_TRUE(launcher_->click(*close));
    }
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(api_requests(), 0u) << "the mock-up starts no job";
    EXPECT_TRUE(runs().empty());
    expect_settings_untouched();
    EXPECT_TRUE(fs::is_empty(tmp_folder()));
}

INSTANTIATE_TEST_SUITE_P(Ways, MockupClose,
                         ::testing::Values(MockupCase{"Escape", true}, MockupCase{"CloseButton", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::e2e
