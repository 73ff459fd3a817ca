// The launcher's window as the desktop sees it: its title, fixed size, size
// hints and icon, how it closes, and that it sleeps while nothing happens.
// Needs an X display (e.g. Xvfb); without DISPLAY the tests are skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/scratch.h"
#include "support/x11_driver.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const std::string title = "Ostrel Launcher";

// Opens the window, checks what the desktop sees of it, closes it through
// the window manager's protocol and expects a clean exit.
void check_fixed_window(const std::string& exe, const std::vector<std::string>& args, int width, int height,
                        const std::vector<std::string>& env = {}) {
    ChildProcess process(exe, args, env);
    ASSERT_GT(process.pid(), 0) << "cannot start " << exe;
    auto id = find_window(process.pid(), title, 60s);
    ASSERT_TRUE(id) << "no window titled \"" << title << "\" appeared";

    auto geometry = window_geometry(*id);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, width);
    EXPECT_EQ(geometry->height, height);

    SizeHints hints = size_hints(*id);
    ASSERT_TRUE(hints.min) << "no minimum size hint";
    ASSERT_TRUE(hints.max) << "no maximum size hint";
    EXPECT_EQ(hints.min->width, width);
    EXPECT_EQ(hints.min->height, height);
    EXPECT_EQ(hints.max->width, width);
    EXPECT_EQ(hints.max->height, height);

    auto icon = icon_size(*id);
    ASSERT_TRUE(icon) << "the window has no _NET_WM_ICON";
    EXPECT_EQ(icon->width, 512);
    EXPECT_EQ(icon->height, 512);

    ASSERT_TRUE(send_delete_window(*id));
    auto code = process.wait_exit(60s);
    ASSERT_TRUE(code) << "the program did not end after its window was closed";
    EXPECT_EQ(*code, 0);
}

#define REQUIRE_DISPLAY() \
    if (!have_display()) GTEST_SKIP() << "no X display (set DISPLAY, e.g. to an Xvfb server)"

TEST(ShellWindow, IsFixedAt520By420WithTheIcon) {
    REQUIRE_DISPLAY();
    check_fixed_window(OSTREL_SHELL_PROBE_EXE, {}, 520, 420);
}

TEST(ShellWindow, IsFixedAt520By464ForTheMockup) {
    REQUIRE_DISPLAY();
    check_fixed_window(OSTREL_SHELL_PROBE_EXE, {"--mockup"}, 520, 464);
}

TEST(ShellWindow, SleepsWhileIdle) {
    REQUIRE_DISPLAY();
    ChildProcess process(OSTREL_SHELL_PROBE_EXE, {});
    ASSERT_GT(process.pid(), 0);
    auto id = find_window(process.pid(), title, 60s);
    ASSERT_TRUE(id);
    // Idling starts once the first frame is on the screen: the panel's
    // one-pixel border then stands out of its fill, which alone is what the
    // window system paints the window with before that.
    const auto first_frame_shown = [&] {
        const std::optional<MappedPicture> p = picture_of(*id);
        if (!p || p->width < 2 || p->height < 2) return false;
        const auto at = [&](int x, int y) {
            const std::size_t i = (static_cast<std::size_t>(y) * p->width + x) * 3;
            return std::vector<unsigned char>(p->rgb.begin() + i, p->rgb.begin() + i + 3);
        };
        return at(0, p->height / 2) != at(p->width / 2, p->height / 2);
    };
    ASSERT_TRUE(wait_until(first_frame_shown, 60s)) << "the window's first frame did not show";
    double before = cpu_seconds(process.pid());
    std::this_thread::sleep_for(1200ms);
    double used = cpu_seconds(process.pid()) - before;
    ASSERT_GE(before, 0);
    // A loop that kept drawing would use most of a core here.
    EXPECT_LE(used, 0.05) << "CPU seconds used in 1.2 s of idling";
    ASSERT_TRUE(send_delete_window(*id));
    EXPECT_EQ(process.wait_exit(60s), std::optional<int>(0));
}

#ifdef OSTREL_LAUNCHER_EXE
// The launcher itself, with a data folder of its own and a release service
// that refuses at once, so that no network is involved and nothing installed
// is started.
std::vector<std::string> isolated_launcher_env(const ostrel::test::ScratchFolder& home) {
    ostrel::test::write_file(home / "OstrelLauncher" / "settings.json", R"({"api_base_url": "http://127.0.0.1:9"})");
    return {"XDG_DATA_HOME=" + home.path().string(), "HOME=" + home.path().string()};
}

TEST(LauncherWindow, MockupIsFixedAt520By464WithTheIcon) {
    REQUIRE_DISPLAY();
    const ostrel::test::ScratchFolder home("ostrel-window-test");
    check_fixed_window(OSTREL_LAUNCHER_EXE, {"--mockup"}, 520, 464, isolated_launcher_env(home));
}

TEST(LauncherWindow, IsFixedAt520By420WithTheIcon) {
    REQUIRE_DISPLAY();
    const ostrel::test::ScratchFolder home("ostrel-window-test");
    check_fixed_window(OSTREL_LAUNCHER_EXE, {}, 520, 420, isolated_launcher_env(home));
}
#endif

}  // namespace
}  // namespace ostrel::test
