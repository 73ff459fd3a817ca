// Worker messages, one frame at a time: the new state of every row of the
// message table, and what each message leaves alone.

#include <functional>

#include "test_app_harness.h"

namespace ostrel::gui::test {
namespace {

// Two distinct progress values, so a row can tell kept progress from replaced progress.
const DownloadProgress kSome{512, 1024, 64.0};
const DownloadProgress kMore{900, 1024, 80.0};

// One table row: the state set up before, the message, the state expected after, and whether the
// window closes and the product starts.
struct Row {
    const char* name;
    std::function<void(LauncherApp&)> before;  // sets the state the message meets
    WorkerMsg message;
    AppState expected;
    bool closes = false;
    bool launches = false;
};

void set_state(LauncherApp& app, AppState s) { app.state = std::move(s); }

std::vector<Row> rows() {
    // Progress outside Downloading or UpdatingLauncher yields Downloading with an empty version;
    // Cancelled without an offer yields an Error; only the two launch rows close and start.
    return {
        {"Checking after an error", [](auto& a) { set_state(a, state::Error{"x"}); }, msg::Checking{}, state::Checking{}},
        {"UpToDate", {}, msg::UpToDate{"1.0"}, state::UpToDate{"1.0"}},
        {"Downloading resets the progress", [](auto& a) { set_state(a, state::Downloading{"1.0", kSome}); },
         msg::Downloading{"2.0"}, state::Downloading{"2.0", {}}},
        {"Progress while downloading keeps the version",
         [](auto& a) { set_state(a, state::Downloading{"2.0", kSome}); }, msg::Progress{kMore},
         state::Downloading{"2.0", kMore}},
        {"Progress while the launcher updates keeps that variant",
         [](auto& a) { set_state(a, state::UpdatingLauncher{"3.1", kSome}); }, msg::Progress{kMore},
         state::UpdatingLauncher{"3.1", kMore}},
        {"Progress while checking", {}, msg::Progress{kSome}, state::Downloading{"", kSome}},
        {"Progress while installing", [](auto& a) { set_state(a, state::Installing{"2.0"}); }, msg::Progress{kSome},
         state::Downloading{"", kSome}},
        {"Installing", {}, msg::Installing{"2.0"}, state::Installing{"2.0"}},
        {"Launch", {}, msg::Launch{"2.0"}, state::Launching{"2.0"}, true, true},
        {"LaunchInstalled", {}, msg::LaunchInstalled{"1.0"}, state::Offline{"1.0"}, true, true},
        {"Error", {}, msg::Error{"Cannot connect"}, state::Error{"Cannot connect"}},
        {"Cancelled without an offer", [](auto& a) { set_state(a, state::Downloading{"2.0", kSome}); },
         msg::Cancelled{}, state::Error{"Download cancelled"}},
        {"UpdatingLauncher resets the progress", [](auto& a) { set_state(a, state::UpdatingLauncher{"3.0", kSome}); },
         msg::UpdatingLauncher{"3.1"}, state::UpdatingLauncher{"3.1", {}}},
        {"LauncherUpdateFailed", {}, msg::LauncherUpdateFailed{"checksum mismatch"},
         state::LauncherUpdateFailed{"checksum mismatch"}},
        {"UpdateAvailable", {}, msg::UpdateAvailable{release("2.0"), "1.0"},
         state::UpdateAvailable{release("2.0"), "1.0"}},
    };
}

class MessageTable : public AppTest {};

TEST_F(MessageTable, EachMessageGivesItsStateAndTouchesNothingElse) {
    // Each row gets a fresh app and job log, so one row's effects cannot reach the next.
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        make_app();
        jobs = {};
        const int closes_before = ctx.closes;
        // Values that no row but its own may change.
        const auto far_launch = ctx.clock + 1h;
        const auto far_update = ctx.clock + 2h;
        // Far-off times only the right row may move: UpToDate sets launch_at to clock + 1500 ms,
        // and no row touches auto_update_at.
        app->launch_at = far_launch;
        app->auto_update_at = far_update;
        if (row.before) row.before(*app);
        const bool is_update_available = std::holds_alternative<msg::UpdateAvailable>(row.message);
        const bool is_up_to_date = std::holds_alternative<msg::UpToDate>(row.message);

        send(row.message);
        frame();

        // The describe strings are compared first, so a mismatch prints readable states.
        EXPECT_EQ(describe(app->state), describe(row.expected));
        EXPECT_EQ(app->state, row.expected);
        EXPECT_EQ(ctx.closes - closes_before, row.closes ? 1 : 0);
        EXPECT_EQ(jobs.launches.size(), row.launches ? 1u : 0u);
        EXPECT_TRUE(jobs.checks.empty());
        EXPECT_TRUE(jobs.installs.empty());
        // No row here withdraws the permission; Cancelled with an offer does, tested below.
        EXPECT_TRUE(app->auto_update_allowed);
        EXPECT_EQ(app->auto_update_at, far_update);
        if (is_up_to_date) {
            EXPECT_EQ(app->launch_at, ctx.clock + 1500ms);
        } else {
            EXPECT_EQ(app->launch_at, far_launch);
        }
        if (is_update_available) {
            ASSERT_TRUE(app->offer);
            EXPECT_EQ(*app->offer, release("2.0"));
        } else {
            // Only UpdateAvailable stores an offer.
            EXPECT_FALSE(app->offer);
        }
        // The frame after the message draws the new state.
        ASSERT_FALSE(card_snapshots.empty());
        EXPECT_EQ(card_snapshots.back(), row.expected);
        // Cleared so the next row's back() is from its own frame.
        card_snapshots.clear();
    }
}

// Three messages in one frame give three repaints; the next frame, with none, counts zero, so the
// count is per frame.
TEST_F(MessageTable, EveryAppliedMessageAsksForARepaintAndAnIdleFrameAsksForNothing) {
    send(msg::Checking{});
    send(msg::Downloading{"2.0"});
    send(msg::Progress{kSome});
    frame();
    EXPECT_EQ(ctx.repaints, 3);
    EXPECT_TRUE(ctx.repaint_afters.empty());

    frame_after(1s);
    EXPECT_EQ(ctx.repaints, 0);
    EXPECT_TRUE(ctx.repaint_afters.empty());
}

// The delay asked for equals the time left to launch_at, so the launching frame comes without any
// other input.
TEST_F(MessageTable, UpToDateArmsTheAutoLaunchAndAsksForTheFrameThatReachesIt) {
    send(msg::UpToDate{"1.0"});
    frame();
    EXPECT_EQ(app->launch_at, ctx.clock + 1500ms);
    ASSERT_FALSE(ctx.repaint_afters.empty());
    for (auto delay : ctx.repaint_afters) EXPECT_EQ(delay, 1500ms);
}

TEST_F(MessageTable, CancelledReturnsToTheOfferAndStopsTheCountdownForGood) {
    struct Case {
        const char* name;
        std::optional<std::string> installed;
        std::string shown_current;
    };
    // The current version shown after Cancelled comes from the config, not from the message: "from
    // the job" never shows, and no recorded version shows as "".
    for (const Case& c : {Case{"recorded version", "1.0", "1.0"}, Case{"no recorded version", std::nullopt, ""}}) {
        SCOPED_TRACE(c.name);
        Config config;
        config.installed_version = c.installed;
        make_app(config);
        send(msg::UpdateAvailable{release("2.0"), "from the job"});
        frame();
        app->auto_update_at = ctx.clock + 3s;
        send(msg::Downloading{"2.0"});
        send(msg::Cancelled{});
        frame();

        EXPECT_EQ(app->state, (AppState{state::UpdateAvailable{release("2.0"), c.shown_current}}));
        EXPECT_FALSE(app->auto_update_at);
        EXPECT_FALSE(app->auto_update_allowed);
        ASSERT_TRUE(app->offer);
        EXPECT_EQ(*app->offer, release("2.0"));

        // Later offers leave the countdown disarmed.
        send(msg::UpdateAvailable{release("2.1"), "1.0"});
        frame();
        EXPECT_FALSE(app->auto_update_allowed);
    }
}

TEST_F(MessageTable, ASecondOfferReplacesTheFirst) {
    send(msg::UpdateAvailable{release("2.0"), "1.0"});
    frame();
    // Retry replaces the channel, so the next offer comes on the new check's sender.
    frame(UiAction::Retry);
    jobs.checks.back().sender.send(msg::UpdateAvailable{release("2.1"), "1.0"});
    frame();
    ASSERT_TRUE(app->offer);
    EXPECT_EQ(app->offer->version, "2.1");

    // Cancelled returns to the newer offer.
    EXPECT_FALSE(sender->send(msg::Cancelled{}));  // the first channel is gone
    // Cancelled returns to the stored offer, which is now 2.1.
    jobs.checks.back().sender.send(msg::Cancelled{});
    frame();
    EXPECT_EQ(std::get<state::UpdateAvailable>(app->state).release.version, "2.1");
}

TEST_F(MessageTable, SeveralMessagesInOneFrameAreAppliedInOrderWithAllTheirEffects) {
    send(msg::Checking{});
    send(msg::Downloading{"2.0"});
    send(msg::Progress{kSome});
    send(msg::Installing{"2.0"});
    send(msg::Launch{"2.0"});
    send(msg::Error{"after the start"});
    frame();

    // The Launch in the middle started the product and closed the window;
    // what came after it was still applied.
    ASSERT_EQ(jobs.launches.size(), 1u);
    EXPECT_EQ(ctx.closes, 1);
    EXPECT_EQ(app->state, (AppState{state::Error{"after the start"}}));
    ASSERT_TRUE(saved_settings());
    EXPECT_EQ(saved_settings()->installed_version, "2.0");
    // Six messages, six repaints, and the last card drew the final state.
    EXPECT_EQ(ctx.repaints, 6);
    EXPECT_EQ(card_snapshots.back(), app->state);
}

// After the close request, frames keep running and applying messages.
TEST_F(MessageTable, FramesAfterTheCloseCommandStillHandleMessages) {
    send(msg::LaunchInstalled{"1.0"});
    frame();
    ASSERT_EQ(ctx.closes, 1);
    send(msg::Error{"late"});
    frame();
    EXPECT_EQ(app->state, (AppState{state::Error{"late"}}));
}

TEST_F(MessageTable, TheCardDrawsACopyThatOutlivesAChangeOfState) {
    send(msg::UpdateAvailable{release("2.0"), "1.0"});
    std::optional<AppState> seen_after_change;
    // The card changes app->state while holding its snapshot; the snapshot must still be the
    // UpdateAvailable it was given, so the card gets a copy.
    app->draw_card = [&](LauncherApp& a, FrameContext&, const AppState& snapshot, bool) {
        a.state = state::Checking{};  // the state changes while the card draws
        seen_after_change = snapshot;
        return UiAction::None;
    };
    frame();
    ASSERT_TRUE(seen_after_change);
    const auto& offer = std::get<state::UpdateAvailable>(*seen_after_change);
    EXPECT_EQ(offer.release, release("2.0"));
    EXPECT_EQ(offer.current_version, "1.0");
}

}  // namespace
}  // namespace ostrel::gui::test
