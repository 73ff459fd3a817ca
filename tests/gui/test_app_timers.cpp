// The two timers: the auto-launch 1.5 s after an up-to-date check and the
// 5-second auto-update countdown, with the frames they ask for. The clock is
// stepped, never slept on.

#include "test_app_harness.h"

namespace ostrel::gui::test {
namespace {

// Each case puts the deadline `until` after now. A part second counts as a whole one, so 4 s plus
// 1 ns gives 5 and 1500 ms gives 2. A deadline that is reached or passed gives 0, never a negative
// count.
TEST(WholeSecondsRemaining, RoundsUpAndReachesZeroAtTheDeadline) {
    // Now sits 100 s after the clock's epoch, so the -10 s case is still a time after the epoch.
    const Clock::time_point now = Clock::time_point{} + 100s;
    struct Case {
        Clock::duration until;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {5s, 5},
        {5s - 1ns, 5},
        {4s + 1ns, 5},
        {4s, 4},
        {1500ms, 2},
        {1ns, 1},
        {0s, 0},
        {-1ns, 0},
        {-10s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::nanoseconds>(c.until).count());
        EXPECT_EQ(whole_seconds_remaining(now + c.until, now), c.expected);
    }
}

class AutoLaunch : public AppTest {};

TEST_F(AutoLaunch, StartsTheProductOneAndAHalfSecondsAfterUpToDate) {
    send(msg::UpToDate{"2.0"});
    frame();
    // frame() does not move the clock. The three steps below add up to exactly this deadline, and
    // the assertion after the last step checks that.
    const Clock::time_point deadline = ctx.clock + 1500ms;

    frame_after(1s);
    EXPECT_TRUE(jobs.launches.empty());
    // The frame in between asks to be woken at the deadline.
    ASSERT_EQ(ctx.repaint_afters.size(), 1u);
    EXPECT_EQ(ctx.repaint_afters[0], 500ms);

    frame_after(500ms - 1ns);
    EXPECT_TRUE(jobs.launches.empty());
    ASSERT_EQ(ctx.repaint_afters.size(), 1u);
    EXPECT_EQ(ctx.repaint_afters[0], 1ms);  // never less than a millisecond

    frame_after(1ns);
    ASSERT_EQ(ctx.clock, deadline);
    ASSERT_EQ(jobs.launches.size(), 1u);
    // Reaching the deadline moves the state to Launching for the checked version, clears
    // launch_at, asks once for a close and asks for no timed frame.
    EXPECT_EQ(app->state, (AppState{state::Launching{"2.0"}}));
    EXPECT_FALSE(app->launch_at);
    EXPECT_EQ(ctx.closes, 1);
    EXPECT_EQ(ctx.repaints, 1);
    EXPECT_TRUE(ctx.repaint_afters.empty());

    // launch_at is cleared, so later frames find no deadline and start nothing more.
    frame_after(10s);
    EXPECT_EQ(jobs.launches.size(), 1u);  // once only
}

TEST_F(AutoLaunch, AFrameLateAfterTheDeadlineStillStarts) {
    send(msg::UpToDate{"2.0"});
    frame();
    // The launch fires on any frame at or past the deadline, not only on one that lands exactly on
    // it.
    frame_after(1h);
    EXPECT_EQ(jobs.launches.size(), 1u);
}

TEST_F(AutoLaunch, ReachedInAnotherStateItIsOnlyCleared) {
    // Each message replaces the up-to-date state before the deadline passes. The pending launch is
    // then dropped, without starting anything or closing.
    for (WorkerMsg later : {WorkerMsg{msg::Error{"x"}}, WorkerMsg{msg::UpdateAvailable{release("2.1"), "2.0"}},
                            WorkerMsg{msg::Downloading{"2.1"}}}) {
        make_app();
        send(msg::UpToDate{"2.0"});
        frame();
        send(later);
        frame_after(2s);
        EXPECT_FALSE(app->launch_at);
        EXPECT_TRUE(jobs.launches.empty());
        EXPECT_EQ(ctx.closes, 0);
    }
}

class Countdown : public AppTest {
protected:
    // An offer on screen whose card arms the countdown in the first frame.
    void offer_and_arm() {
        send(msg::UpdateAvailable{release("2.0"), "1.0"});
        // This runs while the offer's card is drawn in the next frame, so the deadline lies 5 s
        // after that frame's clock.
        card_side_effect = [this](LauncherApp& a) { a.auto_update_at = ctx.clock + 5s; };
        frame();
    }
};

// The wait asked for is the time left beyond its whole seconds. With 4.7 s left that is 700 ms,
// and with 2.7 s left it is 700 ms again. Exactly 5 s leaves nothing over, so the 1 ms floor
// applies.
TEST_F(Countdown, FramesComeAtEachWholeSecond) {
    offer_and_arm();
    // Armed just now: 5 whole seconds left, so the next frame comes at once.
    ASSERT_EQ(ctx.repaint_afters.size(), 1u);
    EXPECT_EQ(ctx.repaint_afters[0], 1ms);

    frame_after(300ms);
    ASSERT_EQ(ctx.repaint_afters.size(), 1u);
    EXPECT_EQ(ctx.repaint_afters[0], 700ms);

    frame_after(2s);  // 2.7 s left
    ASSERT_EQ(ctx.repaint_afters.size(), 1u);
    EXPECT_EQ(ctx.repaint_afters[0], 700ms);
    EXPECT_TRUE(jobs.installs.empty());
}

TEST_F(Countdown, ExpiryWithoutAChoiceStartsTheUpdateInThatFrame) {
    offer_and_arm();
    frame_after(5s - 1ns);
    EXPECT_TRUE(jobs.installs.empty());
    EXPECT_TRUE(std::holds_alternative<state::UpdateAvailable>(app->state));

    frame_after(1ns);
    ASSERT_EQ(jobs.installs.size(), 1u);
    EXPECT_EQ(jobs.installs[0].release, release("2.0"));
    // Expiry acts like choosing Update: one install of the offered release starts and the deadline
    // is cleared, so no later frame installs again.
    EXPECT_EQ(app->state, (AppState{state::Downloading{"2.0", {}}}));
    EXPECT_FALSE(app->auto_update_at);

    frame_after(10s);
    EXPECT_EQ(jobs.installs.size(), 1u);
}

// The deadline has passed by a second, but the card's action in the same frame is taken instead of
// the expiry. Skip launches and closes, Retry checks again, Cancel and Close only close, and
// Update installs once, not twice.
TEST_F(Countdown, TheCardsChoiceWinsOverAnExpiryInTheSameFrame) {
    struct Case {
        UiAction action;
        std::size_t checks, installs, launches;
        int closes;
    };
    const Case cases[] = {
        {UiAction::Skip, 0, 0, 1, 1},
        {UiAction::Retry, 1, 0, 0, 0},
        {UiAction::Cancel, 0, 0, 0, 1},
        {UiAction::Close, 0, 0, 0, 1},
        {UiAction::Update, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        jobs = {};
        make_app();
        // closes is read as a difference from the count after make_app, so earlier cases do not
        // add to it.
        const int closes = ctx.closes;
        offer_and_arm();
        frame_after(6s, c.action);
        EXPECT_EQ(jobs.checks.size(), c.checks);
        EXPECT_EQ(jobs.installs.size(), c.installs);
        EXPECT_EQ(jobs.launches.size(), c.launches);
        EXPECT_EQ(ctx.closes - closes, c.closes);
    }
}

TEST_F(Countdown, ItExpiresOnlyWhileTheOfferIsShown) {
    offer_and_arm();
    send(msg::Error{"x"});
    frame_after(6s);
    EXPECT_TRUE(jobs.installs.empty());
    EXPECT_TRUE(app->auto_update_at);  // left for whoever shows the offer again
    // A passed deadline asks for the shortest wake-up, not a spin.
    ASSERT_EQ(ctx.repaint_afters.size(), 1u);
    EXPECT_EQ(ctx.repaint_afters[0], 1ms);
}

TEST_F(Countdown, BothTimersAskForTheirFramesCountdownFirst) {
    send(msg::UpToDate{"2.0"});
    frame();
    send(msg::UpdateAvailable{release("2.1"), "2.0"});
    // After this 1 s step, the launch deadline from the up-to-date frame has 500 ms left. The
    // countdown armed in this frame has 5.25 s left, and its part beyond whole seconds is 250 ms.
    card_side_effect = [this](LauncherApp& a) { a.auto_update_at = ctx.clock + 5s + 250ms; };
    frame_after(1s);
    ASSERT_EQ(ctx.repaint_afters.size(), 2u);
    EXPECT_EQ(ctx.repaint_afters[0], 250ms);
    EXPECT_EQ(ctx.repaint_afters[1], 500ms);
}

}  // namespace
}  // namespace ostrel::gui::test
