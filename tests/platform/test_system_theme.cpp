// The desktop's dark preference: the portal's colour scheme read from and
// followed on a private session bus that the test starts (dbus-daemon),
// with a stand-in portal that answers 0, 1 or 2, answers late, never
// answers, is not there, changes its answer or is restarted; then GTK_THEME.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

#include "platform/system_theme.h"
#include "support/portal_bus.h"
#include "support/scratch.h"

namespace ostrel::platform {

void PrintTo(SystemTheme theme, std::ostream* out) {
    *out << (theme == SystemTheme::dark ? "dark" : theme == SystemTheme::light ? "light" : "unknown");
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// For the answers that must come, and those that come at once: so long that
// a busy machine never runs it out, and "at once" is told from waiting.
constexpr std::chrono::milliseconds kPatientTimeout = 5s;
// For a first answer that is held back until the start has given up on it.
constexpr std::chrono::milliseconds kShortTimeout = 50ms;

// The theme that the watch gives at each call of its owner's on_change,
// from watching() on; calls before (the start's own first answer) are not
// kept.
class Heard {
public:
    std::function<void()> on_change() {
        return [this] {
            std::lock_guard lock(mutex_);
            if (!watch_) return;
            themes_.push_back(watch_->current());
            cv_.notify_all();
        };
    }
    void watching(const SystemThemeWatch& watch) {
        std::lock_guard lock(mutex_);
        watch_ = &watch;
    }
    // The themes heard once there are `count` of them; fewer after a minute.
    std::vector<SystemTheme> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 60s, [&] { return themes_.size() >= count; });
        return themes_;
    }
    std::vector<SystemTheme> so_far() {
        std::lock_guard lock(mutex_);
        return themes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const SystemThemeWatch* watch_ = nullptr;  // guarded by mutex_
    std::vector<SystemTheme> themes_;          // guarded by mutex_
};

class PortalBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.running()) << "the private bus did not come up (dbus-daemon)"; }

    void start_portal(const std::string& answer) {
        ASSERT_TRUE(bus_.start_portal(answer)) << "the stand-in portal did not take its name";
    }

    test::PortalBus bus_;
    test::ScopedEnv no_gtk_theme_{"GTK_THEME", std::nullopt};
};

TEST_F(PortalBus, ThePortalsAnswerDecidesAndNoPreferenceLeavesItToGtkTheme) {
    const struct {
        const char* answer;
        SystemTheme with_dark_gtk_theme;  // GTK_THEME=Adwaita-dark
        SystemTheme without_gtk_theme;
    } cases[] = {
        {"0", SystemTheme::dark, SystemTheme::unknown},
        {"1", SystemTheme::dark, SystemTheme::dark},
        {"2", SystemTheme::light, SystemTheme::light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        start_portal(c.answer);
        const SystemThemeWatch watch(bus_.address(), kPatientTimeout, {});
        EXPECT_EQ(watch.current(), c.without_gtk_theme);
        {
            const test::ScopedEnv gtk_theme("GTK_THEME", "Adwaita-dark");
            EXPECT_EQ(watch.current(), c.with_dark_gtk_theme);
        }
        bus_.stop_portal();
    }
}

// A change of the desktop's setting reaches the watch as the portal's
// signal: the owner hears of each one, and the watch gives the new theme
// from then on.
TEST_F(PortalBus, EveryChangeOfThePortalsValueIsHeardAndShown) {
    start_portal("1");
    std::mutex mutex;
    std::condition_variable heard_cv;
    int heard = 0;
    const SystemThemeWatch watch(bus_.address(), kPatientTimeout, [&] {
        std::lock_guard lock(mutex);
        ++heard;
        heard_cv.notify_all();
    });
    ASSERT_EQ(watch.current(), SystemTheme::dark);
    int before = 0;
    {
        std::lock_guard lock(mutex);
        before = heard;  // the first answer may count as a change already
    }

    const struct {
        std::uint32_t value;
        SystemTheme theme;
    } changes[] = {{2, SystemTheme::light}, {1, SystemTheme::dark}, {0, SystemTheme::unknown}, {2, SystemTheme::light}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.value);
        ASSERT_TRUE(bus_.change_color_scheme(change.value));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(heard_cv.wait_for(lock, 10s, [&] { return heard > before; })) << "the change was not heard";
        EXPECT_EQ(heard, before + 1) << "one change, one call";
        before = heard;
        EXPECT_EQ(watch.current(), change.theme);
    }
}

// A portal that answers its first read after the start has given up on it
// is still heard: the start goes on without it, and the answer, when it
// comes, is kept and told to the owner once.
TEST_F(PortalBus, AFirstAnswerThatComesAfterTheStartIsShownWhenItComes) {
    ASSERT_TRUE(bus_.start_portal("1", /*hold_reads=*/true));
    Heard heard;
    const SystemThemeWatch watch(bus_.address(), kShortTimeout, heard.on_change());
    heard.watching(watch);
    EXPECT_EQ(watch.current(), SystemTheme::unknown) << "the start does not wait past its time";

    ASSERT_TRUE(bus_.release_reads());
    ASSERT_EQ(heard.wait_for(1), std::vector{SystemTheme::dark}) << "the late answer was not heeded";
    EXPECT_EQ(watch.current(), SystemTheme::dark);
    // The change after it is the owner's second call: the answer made one.
    ASSERT_TRUE(bus_.change_color_scheme(2));
    EXPECT_EQ(heard.wait_for(2), (std::vector{SystemTheme::dark, SystemTheme::light}));
}

// A change signalled while the first read is unanswered is newer than the
// value that the answer carries, which the portal took when the call came.
TEST_F(PortalBus, AChangeSignalledBeforeTheLateFirstAnswerWinsOverIt) {
    ASSERT_TRUE(bus_.start_portal("1", /*hold_reads=*/true));
    Heard heard;
    const SystemThemeWatch watch(bus_.address(), kShortTimeout, heard.on_change());
    heard.watching(watch);
    ASSERT_TRUE(bus_.await_read());
    ASSERT_TRUE(bus_.change_color_scheme(2));
    ASSERT_EQ(heard.wait_for(1), std::vector{SystemTheme::light});

    ASSERT_TRUE(bus_.release_reads());  // its answer, dark, goes out before this returns
    // The portal's signals follow its answer on the bus, so once the next
    // change is heard the answer has been read.
    ASSERT_TRUE(bus_.change_color_scheme(0));
    EXPECT_EQ(heard.wait_for(2), (std::vector{SystemTheme::light, SystemTheme::unknown}))
        << "the stale answer replaced the signalled change";
    EXPECT_EQ(watch.current(), SystemTheme::unknown);
}

// A portal that takes the name later, restarted or started after the
// window, knows nothing of the value heard before and may never signal it:
// it is asked, and its own changes are heard from then on.
TEST_F(PortalBus, APortalThatTakesTheNameIsAskedAndHeard) {
    const struct {
        const char* first;  // nullptr: no portal at the start
        SystemTheme at_start;
        const char* then;
        SystemTheme asked;
    } cases[] = {
        {"1", SystemTheme::dark, "2", SystemTheme::light},
        {"2", SystemTheme::light, "1", SystemTheme::dark},
        {nullptr, SystemTheme::unknown, "1", SystemTheme::dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first ? c.first : "(no portal)");
        if (c.first) start_portal(c.first);
        Heard heard;
        const SystemThemeWatch watch(bus_.address(), kPatientTimeout, heard.on_change());
        heard.watching(watch);
        EXPECT_EQ(watch.current(), c.at_start);

        bus_.stop_portal();
        start_portal(c.then);
        ASSERT_EQ(heard.wait_for(1), std::vector{c.asked}) << "the new portal was not asked";
        ASSERT_TRUE(bus_.change_color_scheme(0));
        EXPECT_EQ(heard.wait_for(2), (std::vector{c.asked, SystemTheme::unknown})) << "the new portal is not heard";
        bus_.stop_portal();
    }
}

TEST_F(PortalBus, APortalThatNeverAnswersCostsAtMostTheTimeOut) {
    start_portal("silent");
    const auto started = Clock::now();
    const SystemThemeWatch watch(bus_.address(), kPortalTimeout, {});
    const auto took = Clock::now() - started;
    EXPECT_EQ(watch.current(), SystemTheme::unknown);
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 1500ms) << "the wait is bounded by the 100 ms time-out, not by the bus's own";
}

TEST_F(PortalBus, NoPortalOnTheBusIsNoAnswerAtOnce) {
    const auto started = Clock::now();
    const SystemThemeWatch watch(bus_.address(), kPatientTimeout, {});
    EXPECT_LT(Clock::now() - started, kPatientTimeout / 2);
    EXPECT_EQ(watch.current(), SystemTheme::unknown);
}

TEST_F(PortalBus, ABusThatDoesNotAnswerCostsAtMostTheTimeOut) {
    kill(bus_.daemon_pid(), SIGSTOP);  // the socket still takes connections; nobody reads them
    const auto started = Clock::now();
    {
        const SystemThemeWatch watch(bus_.address(), kPortalTimeout, {});
        EXPECT_LT(Clock::now() - started, 1500ms) << "the wait is bounded by the 100 ms time-out, not by the bus's own";
        EXPECT_EQ(watch.current(), SystemTheme::unknown);
    }
    kill(bus_.daemon_pid(), SIGCONT);
}

TEST(SystemTheme, NoBusIsNoAnswerAtOnceAndLeavesItToGtkTheme) {
    const test::ScopedEnv gtk_theme("GTK_THEME", "Adwaita:dark");
    const auto started = Clock::now();
    for (const std::optional<std::string>& address :
         {std::optional<std::string>("unix:path=/nonexistent/ostrel-test-bus"),
          std::optional<std::string>("not an address"), std::optional<std::string>()}) {
        const SystemThemeWatch watch(address, kPatientTimeout, {});
        EXPECT_EQ(watch.current(), SystemTheme::dark) << address.value_or("(no bus)");
    }
    EXPECT_LT(Clock::now() - started, kPatientTimeout / 2);
}

TEST(SystemTheme, GtkThemeNamesTheDarkVariantEitherWay) {
    const struct {
        std::optional<std::string> gtk_theme;
        SystemTheme theme;
    } cases[] = {
        {"Adwaita:dark", SystemTheme::dark},  {"Adwaita-dark", SystemTheme::dark},
        {"Yaru-dark", SystemTheme::dark},     {"Adwaita:light", SystemTheme::light},
        {"Adwaita", SystemTheme::unknown},    {"darkness", SystemTheme::unknown},
        {std::nullopt, SystemTheme::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(theme_from(std::nullopt, c.gtk_theme), c.theme) << c.gtk_theme.value_or("(unset)");
    }
}

TEST(SystemTheme, TheSessionBusAddressStartsNoBus) {
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    EXPECT_EQ(session_bus_address(), "unix:path=/run/user/1000/bus");
    test::ScopedEnv autolaunch("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
    EXPECT_EQ(session_bus_address(), std::nullopt) << "autolaunch would start a bus of its own";
}

}  // namespace
}  // namespace ostrel::platform
