// The desktop's dark preference: the portal's colour scheme read from a
// private session bus that the test starts (dbus-daemon), with a stand-in
// portal that answers 0, 1 or 2, never answers, or is not there; then
// GTK_THEME.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system_theme.h"
#include "support/scratch.h"

extern char** environ;

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// For the answers that must come, and those that come at once: so long that
// a busy machine never runs it out, and "at once" is told from waiting.
constexpr std::chrono::milliseconds kPatientTimeout = 5s;

pid_t start(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    std::vector<std::string> args = command;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

bool wait_for(const fs::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A session bus of the test's own: no service can be started on it, so a
// missing portal stays missing.
class PortalBus : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("ostrel-portal");
        dir_ = scratch_->path();
        const fs::path socket = dir_ / "bus";
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        daemon_ = start({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()});
        ASSERT_GT(daemon_, 0) << "dbus-daemon could not be started";
        ASSERT_TRUE(wait_for(socket, 30s)) << "the private bus did not come up";
        address_ = "unix:path=" + socket.string();
    }
    void TearDown() override {
        stop(portal_);
        stop(daemon_);
        scratch_.reset();
    }

    void start_portal(const std::string& answer) {
        const fs::path ready = dir_ / "portal-ready";
        portal_ = start({OSTREL_PORTAL_STAND_IN, address_, answer, ready.string()});
        ASSERT_GT(portal_, 0);
        ASSERT_TRUE(wait_for(ready, 30s)) << "the stand-in portal did not take its name";
    }

    std::optional<test::ScratchFolder> scratch_;
    fs::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t portal_ = -1;
};

TEST_F(PortalBus, ThePortalsAnswerDecidesAndNoPreferenceLeavesItToGtkTheme) {
    const struct {
        const char* answer;
        std::optional<std::uint32_t> read;
        SystemTheme with_dark_gtk_theme;  // GTK_THEME=Adwaita-dark
        SystemTheme without_gtk_theme;
    } cases[] = {
        {"0", 0u, SystemTheme::dark, SystemTheme::unknown},
        {"1", 1u, SystemTheme::dark, SystemTheme::dark},
        {"2", 2u, SystemTheme::light, SystemTheme::light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        start_portal(c.answer);
        const auto read = portal_color_scheme(address_, kPatientTimeout);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(theme_from(read, "Adwaita-dark"), c.with_dark_gtk_theme);
        EXPECT_EQ(theme_from(read, std::nullopt), c.without_gtk_theme);
        stop(portal_);
        fs::remove(dir_ / "portal-ready");
    }
}

TEST_F(PortalBus, APortalThatNeverAnswersCostsAtMostTheTimeOut) {
    start_portal("silent");
    const auto started = Clock::now();
    EXPECT_EQ(portal_color_scheme(address_, kPortalTimeout), std::nullopt);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 1500ms) << "the wait is bounded by the 100 ms time-out, not by the bus's own";
}

TEST_F(PortalBus, NoPortalOnTheBusIsNoAnswerAtOnce) {
    const auto started = Clock::now();
    EXPECT_EQ(portal_color_scheme(address_, kPatientTimeout), std::nullopt);
    EXPECT_LT(Clock::now() - started, kPatientTimeout / 2);
}

TEST_F(PortalBus, ABusThatDoesNotAnswerCostsAtMostTheTimeOut) {
    kill(daemon_, SIGSTOP);  // the socket still takes connections; nobody reads them
    const auto started = Clock::now();
    EXPECT_EQ(portal_color_scheme(address_, kPortalTimeout), std::nullopt);
    EXPECT_LT(Clock::now() - started, 1500ms) << "the wait is bounded by the 100 ms time-out, not by the bus's own";
    kill(daemon_, SIGCONT);
}

TEST(SystemTheme, NoBusIsNoAnswerAtOnce) {
    const auto started = Clock::now();
    EXPECT_EQ(portal_color_scheme("unix:path=/nonexistent/ostrel-test-bus", kPatientTimeout), std::nullopt);
    EXPECT_EQ(portal_color_scheme("not an address", kPatientTimeout), std::nullopt);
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
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    EXPECT_EQ(session_bus_address(), "unix:path=/run/user/1000/bus");
    setenv("DBUS_SESSION_BUS_ADDRESS", "autolaunch:", 1);
    EXPECT_EQ(session_bus_address(), std::nullopt) << "autolaunch would start a bus of its own";
    if (keep) {
        setenv("DBUS_SESSION_BUS_ADDRESS", keep->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace ostrel::platform
