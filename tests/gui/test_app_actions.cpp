// The user's choices and the product starts: which job starts with what,
// what happens to the channel and the cancel flag, and what is saved.

#include <algorithm>

#include "gui/cards/layout.h"
#include "support/files.h"
#include "test_app_harness.h"

namespace ostrel::gui::test {
namespace {

// Fixture with a helper that puts the app on an update offer through the first channel.
class Actions : public AppTest {
public:
    // Sends UpdateAvailable for `version` with "1.0" as the current version, then runs one frame
    // so the message is applied and the app holds both the offer state and the stored offer.
    void offer(const std::string& version = "2.0") {
        send(msg::UpdateAvailable{release(version), "1.0"});
        frame();
    }
};

// YYYY-MM-DDTHH:MM:SSZ
bool looks_like_timestamp(const std::optional<std::string>& text) {
    // Each 'd' stands for one digit and every other character must match literally; the pattern is
    // 20 characters, so nullopt or text of another length fails before the loop.
    const std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (!text || text->size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = (*text)[i];
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return true;
}

// Each action runs on a fresh app with an offer and must add exactly one close while leaving
// state, cancel flag, jobs and the settings file as they were.
TEST_F(Actions, CloseAndCancelOnlyCloseTheWindow) {
    for (UiAction action : {UiAction::Close, UiAction::Cancel}) {
        SCOPED_TRACE(static_cast<int>(action));
        make_app();
        offer();
        const int closes = ctx.closes;
        // Kept to show the action neither replaces the flag nor sets it.
        const CancelFlag flag = app->cancel;
        frame(action);
        EXPECT_EQ(ctx.closes, closes + 1);
        EXPECT_TRUE(std::holds_alternative<state::UpdateAvailable>(app->state));
        EXPECT_EQ(app->cancel, flag);
        EXPECT_FALSE(is_cancelled(flag));
        EXPECT_TRUE(jobs.checks.empty());
        EXPECT_TRUE(jobs.installs.empty());
        EXPECT_TRUE(jobs.launches.empty());
        EXPECT_FALSE(saved_settings());
    }
}

// An Error state is set up first, so a wrong reaction to None would show as a changed state, a
// close or a started check.
TEST_F(Actions, NoneDoesNothing) {
    send(msg::Error{"x"});
    frame();
    frame(UiAction::None);
    EXPECT_EQ(ctx.closes, 0);
    EXPECT_TRUE(jobs.checks.empty());
    EXPECT_EQ(app->state, (AppState{state::Error{"x"}}));
}

// Retry must cancel the running job's flag, drop the countdown, and start one check with a new
// flag and channel, handing it the app's config and the frame's repaint handle.
TEST_F(Actions, RetryStopsTheOldJobAndStartsACheckOnANewChannel) {
    Config config;
    config.api_base_url = "https://service.test/";
    config.installed_version = "1.0";
    make_app(config);
    send(msg::Error{"Cannot connect"});
    frame();
    // Armed here so the test can see Retry clear it.
    app->auto_update_at = ctx.clock + 3s;
    const CancelFlag old_flag = app->cancel;
    // Copy of the first channel's sender, kept to prove the app stops listening on it after Retry.
    WorkerSender old_sender = *sender;

    frame(UiAction::Retry);

    EXPECT_TRUE(is_cancelled(old_flag));
    EXPECT_EQ(app->state, (AppState{state::Checking{}}));
    EXPECT_FALSE(app->auto_update_at);
    ASSERT_EQ(jobs.checks.size(), 1u);
    const JobLog::Check& check = jobs.checks[0];
    EXPECT_EQ(check.config, app->config);
    EXPECT_EQ(check.cancel, app->cancel);
    EXPECT_NE(app->cancel, old_flag);
    EXPECT_FALSE(is_cancelled(app->cancel));
    EXPECT_EQ(check.repaint, ctx.handle);

    // The job has its own copy of the settings.
    app->config.api_base_url = "changed";
    EXPECT_EQ(check.config.api_base_url, "https://service.test/");

    // The new job reaches the window; the old one no longer does.
    EXPECT_FALSE(old_sender.send(msg::Error{"from the old job"}));
    EXPECT_TRUE(check.sender.send(msg::UpToDate{"2.0"}));
    frame();
    EXPECT_EQ(app->state, (AppState{state::UpToDate{"2.0"}}));
}

// Unlike Retry, Update leaves the old flag unset; it still gives the install job a fresh flag and
// channel, and the state becomes Downloading of the offered version with empty progress.
TEST_F(Actions, UpdateInstallsACopyOfTheOfferOnANewChannelWithoutSettingTheOldFlag) {
    offer("2.0");
    app->auto_update_at = ctx.clock + 3s;
    const CancelFlag old_flag = app->cancel;
    WorkerSender old_sender = *sender;

    frame(UiAction::Update);

    EXPECT_FALSE(is_cancelled(old_flag));
    EXPECT_FALSE(app->auto_update_at);
    EXPECT_EQ(app->state, (AppState{state::Downloading{"2.0", {}}}));
    ASSERT_EQ(jobs.installs.size(), 1u);
    const JobLog::Install& install = jobs.installs[0];
    EXPECT_EQ(install.release, release("2.0"));
    EXPECT_EQ(install.cancel, app->cancel);
    EXPECT_NE(app->cancel, old_flag);
    EXPECT_EQ(install.repaint, ctx.handle);
    ASSERT_TRUE(app->offer);  // the offer stays for a later Cancelled
    EXPECT_EQ(*app->offer, release("2.0"));
    EXPECT_TRUE(jobs.checks.empty());

    EXPECT_FALSE(old_sender.send(msg::Error{"old"}));
    // Progress on the install's own channel fills in 10 downloaded of 20, and the version "2.0"
    // stays.
    install.sender.send(msg::Progress{{10, 20, 5.0}});
    frame();
    EXPECT_EQ(app->state, (AppState{state::Downloading{"2.0", {10, 20, 5.0}}}));
}

// In the Error state there is no offer to install, so only the countdown goes; flag, channel and
// state stay.
TEST_F(Actions, UpdateWithoutAnOfferOnlyClearsTheCountdown) {
    send(msg::Error{"x"});
    frame();
    app->auto_update_at = ctx.clock + 3s;
    const CancelFlag flag = app->cancel;
    frame(UiAction::Update);
    EXPECT_FALSE(app->auto_update_at);
    EXPECT_TRUE(jobs.installs.empty());
    EXPECT_EQ(app->cancel, flag);
    EXPECT_EQ(app->state, (AppState{state::Error{"x"}}));
    EXPECT_TRUE(sender->send(msg::Checking{}));  // the channel is still the first one
}

TEST_F(Actions, SkipStartsTheInstalledProductAndRecordsOnlyPathAndTime) {
    struct Case {
        const char* name;
        std::optional<std::string> installed;
        std::string shown;
        bool imagej;
    };
    // The state shows the recorded version, "unknown" when none is recorded, and an empty recorded
    // version as it is; the ImageJ flag differs between cases so the launch can be seen to carry
    // it.
    const Case cases[] = {
        {"recorded version", "1.0", "1.0", false},
        {"no recorded version", std::nullopt, "unknown", true},
        {"empty recorded version", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings file and job log are reset per case, since leftovers from the previous case
        // would let the checks pass.
        std::filesystem::remove_all(root / "OstrelLauncher");
        jobs = {};
        Config config;
        config.installed_version = c.installed;
        config.auto_update = false;
        make_app(config, c.imagej);
        offer("2.0");
        app->auto_update_at = ctx.clock + 3s;
        const int closes = ctx.closes;

        frame(UiAction::Skip);

        EXPECT_EQ(app->state, (AppState{state::Launching{c.shown}}));
        EXPECT_FALSE(app->auto_update_at);
        ASSERT_EQ(jobs.launches.size(), 1u);
        EXPECT_EQ(jobs.launches[0].dir, expected_snapshot_dir());
        EXPECT_EQ(jobs.launches[0].imagej_mode, c.imagej);
        EXPECT_EQ(ctx.closes, closes + 1);
        // Skip saves the product's path and the check time but keeps the recorded version, not the
        // offered "2.0", and keeps auto_update false as configured.
        const std::optional<Config> saved = saved_settings();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->installed_version, c.installed);
        EXPECT_EQ(saved->installed_path, expected_snapshot_dir());
        EXPECT_TRUE(looks_like_timestamp(saved->last_checked));
        EXPECT_FALSE(saved->auto_update);
        // The file equals the in-memory config, so both were updated alike.
        EXPECT_EQ(*saved, app->config);
    }
}

TEST_F(Actions, LaunchAndAutoLaunchRecordAllThreeFieldsAndLaunchInstalledNone) {
    struct Case {
        const char* name;
        std::function<void(AppTest&)> drive;
        bool imagej;
        bool records;
    };
    const Case cases[] = {
        {"Launch", [](AppTest& t) { t.send(msg::Launch{"2.0"}); }, false, true},
        {"Launch in ImageJ mode", [](AppTest& t) { t.send(msg::Launch{"2.0"}); }, true, true},
        {"auto-launch",
         [](AppTest& t) {
             // UpToDate arms launch_at at clock + 1500 ms; frame_after(0s) applies it, and moving
             // the clock by exactly 1500 ms lets the frame() after drive reach the deadline.
             t.send(msg::UpToDate{"2.0"});
             t.frame_after(0s);
             t.ctx.clock += 1500ms;
         },
         true, true},
        {"LaunchInstalled", [](AppTest& t) { t.send(msg::LaunchInstalled{"2.0"}); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root / "OstrelLauncher");
        jobs = {};
        Config config;
        config.installed_version = "1.0";
        make_app(config, c.imagej);
        const int closes = ctx.closes;
        c.drive(*this);
        frame();

        ASSERT_EQ(jobs.launches.size(), 1u);
        EXPECT_EQ(jobs.launches[0].dir, expected_snapshot_dir());
        EXPECT_EQ(jobs.launches[0].imagej_mode, c.imagej);
        EXPECT_EQ(ctx.closes, closes + 1);
        // The launch messages and the auto-launch record version "2.0", path and time and show
        // Launching; LaunchInstalled starts the product too but saves nothing, keeps the config
        // and shows Offline.
        if (c.records) {
            ASSERT_TRUE(saved_settings());
            EXPECT_EQ(saved_settings()->installed_version, "2.0");
            EXPECT_EQ(saved_settings()->installed_path, expected_snapshot_dir());
            EXPECT_TRUE(looks_like_timestamp(saved_settings()->last_checked));
            EXPECT_EQ(app->state, (AppState{state::Launching{"2.0"}}));
        } else {
            EXPECT_FALSE(saved_settings());
            EXPECT_EQ(app->config.installed_version, "1.0");
            EXPECT_FALSE(app->config.last_checked);
            EXPECT_EQ(app->state, (AppState{state::Offline{"2.0"}}));
        }
    }
}

TEST_F(Actions, AFailedStartShowsTheReasonSavesNothingAndKeepsTheWindowOpen) {
    const std::string reason = "Executable not found: /x/ostrel-windows-x64-gui.exe";
    const std::string shown = "Failed to launch: " + reason;
    struct Case {
        const char* name;
        std::function<void(Actions&)> drive;
        int repaints_in_last_frame;  // one per message; a failed start adds none
    };
    // The two message rows fail in the frame that applies their message, so one repaint is
    // counted; Skip and the auto-launch fail in a frame that applies none, frame_after(1500ms)
    // being the frame that reaches launch_at.
    const Case cases[] = {
        {"Launch", [](Actions& t) { t.send(msg::Launch{"2.0"}); t.frame(); }, 1},
        {"LaunchInstalled", [](Actions& t) { t.send(msg::LaunchInstalled{"1.0"}); t.frame(); }, 1},
        {"Skip", [](Actions& t) { t.offer(); t.frame(UiAction::Skip); }, 0},
        {"auto-launch",
         [](Actions& t) {
             t.send(msg::UpToDate{"2.0"});
             t.frame();
             t.frame_after(1500ms);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jobs = {};
        // Every recorded launch returns this reason, so each route to a start fails the same way.
        jobs.launch_error = reason;
        Config config;
        config.installed_version = "1.0";
        make_app(config);
        const Config before = app->config;
        const int closes = ctx.closes;
        c.drive(*this);

        EXPECT_EQ(jobs.launches.size(), 1u);
        // The card shows "Failed to launch: " plus the reason, while config, settings file and
        // close count stay as before.
        EXPECT_EQ(app->state, (AppState{state::Error{shown}}));
        EXPECT_EQ(app->config, before);
        EXPECT_FALSE(saved_settings());
        EXPECT_EQ(ctx.closes, closes);
        EXPECT_EQ(ctx.repaints, c.repaints_in_last_frame);
    }
}

TEST_F(Actions, RetryAfterAFailedStartChecksAgainInsteadOfStartingAgain) {
    jobs.launch_error = "Executable not found: x";
    send(msg::Launch{"2.0"});
    frame();
    ASSERT_TRUE(std::holds_alternative<state::Error>(app->state));
    // Retry from the Error a failed start left behind starts a check; the launch count stays at
    // one.
    frame(UiAction::Retry);
    EXPECT_EQ(jobs.launches.size(), 1u);
    EXPECT_EQ(jobs.checks.size(), 1u);
    EXPECT_EQ(app->state, (AppState{state::Checking{}}));
}

// One gesture, one action, also when Retry fails at once: the Error card
// that replaces the Error card under the pointer is a new card, though of
// the same kind, and takes no click whose press came within its double-click
// time. Frames come every 1/60 s while the pointer works, as in the window.
TEST_F(Actions, ARetryThatFailsAtOnceTakesNoSecondClickOfADoubleClick) {
    // Each case lists the later presses, timed from the first, and the checks expected: presses
    // within the double-click time start one check, a press 600 ms later starts a second.
    const struct {
        const char* what;
        std::vector<Clock::duration> presses;  // after the first one
        std::size_t checks;
    } cases[] = {
        {"a double click, 120 ms apart", {120ms}, 1},
        {"a double click, 200 ms apart", {200ms}, 1},
        {"a triple click", {120ms, 240ms}, 1},
        {"a second click 600 ms later", {600ms}, 2},
    };
    std::vector<DrawnItem> items;
    // Every item the real card draws is logged, so the Retry button's rectangle can be found; the
    // log is removed at the end.
    set_item_log([&](const DrawnItem& item) { items.push_back(item); });
    ImGuiIO& io = ImGui::GetIO();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_app();
        // Cleared so the count for this case starts at zero.
        jobs.checks.clear();
        // An empty draw_card leaves the real card in place of the fixture's scripted one.
        app->draw_card = {};  // the real card
        // The service answers at once and with a failure: the job's two
        // messages are in before the next frame.
        app->jobs.update_check = [this, record = app->jobs.update_check](WorkerSender s, Config config,
                                                                         RepaintHandlePtr r, CancelFlag f) {
            EXPECT_TRUE(s.send(msg::Checking{}));
            EXPECT_TRUE(s.send(msg::Error{"Service unavailable"}));
            // Recorded after sending, so the check still appears in jobs.checks.
            record(std::move(s), std::move(config), std::move(r), std::move(f));
        };
        send(msg::Error{"Service unavailable"});
        // The pointer stays off the window until the button's place is known.
        io.MousePos = {-1000.0f, -1000.0f};
        frame();
        frame();  // the theme's fonts are in from here on
        items.clear();
        // Ten seconds on, the first press is well past any double-click time of the card's first
        // appearance.
        frame_after(10s);  // long after the card appeared
        const auto retry = std::find_if(items.begin(), items.end(), [](const DrawnItem& item) {
            return item.kind == DrawnItem::Kind::Button && item.label == "Retry";
        });
        ASSERT_NE(retry, items.end());
        io.MousePos = retry->rect.center();
        // A frame with the pointer over the button and no button down yet.
        frame_after(16ms);

        // For the 120 ms case the changes are: down at first, up at first + 16 ms, down at first +
        // 120 ms, up at first + 136 ms.
        const Clock::time_point first = ctx.clock + 16ms;
        std::vector<Clock::time_point> changes;  // the pointer button goes down, then up a frame later
        changes.push_back(first);
        changes.push_back(first + 16ms);
        for (Clock::duration after : c.presses) {
            changes.push_back(first + after);
            changes.push_back(first + after + 16ms);
        }
        for (std::size_t i = 0; i < changes.size(); ++i) {
            while (ctx.clock + 16ms < changes[i]) frame_after(16ms);
            io.MouseDown[0] = i % 2 == 0;
            frame_after(changes[i] - ctx.clock);
        }
        // One more frame so the last release is handled.
        frame_after(16ms);
        EXPECT_EQ(jobs.checks.size(), c.checks);
        // The check fails again with the same text, so the card under the pointer is once more an
        // Error card.
        EXPECT_EQ(app->state, (AppState{state::Error{"Service unavailable"}}));
    }
    set_item_log({});
}

TEST_F(Actions, AFailedSaveStillClosesTheWindow) {
    // A file where the data folder should be makes every save fail.
    ostrel::test::write_file(root / "OstrelLauncher", "in the way");
    send(msg::Launch{"2.0"});
    frame();
    // The window closes although the save fails, and the in-memory config still holds the launched
    // version.
    EXPECT_EQ(ctx.closes, 1);
    EXPECT_EQ(app->config.installed_version, "2.0");
}

}  // namespace
}  // namespace ostrel::gui::test
