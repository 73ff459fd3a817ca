#pragma once
// Runs the real launcher executable as a user would and works its window
// from outside through the X server: finds the window by its title, takes
// screenshots of it (ImageMagick's import), and moves the pointer, clicks
// and presses keys with xdotool, which sends real input events (XTEST).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screen.h"
#include "support/x11_driver.h"

namespace ostrel::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::have_display;
using test::wait_until;

// The launcher started by a test, with its output kept in a log file.
class LauncherProcess : public test::ChildProcess {
public:
    // Starts `exe` with `args` and the environment of this process plus
    // `env` (NAME=VALUE entries, which win). Standard output and error go
    // to `log_file`.
    LauncherProcess(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::filesystem::path& log_file);

    // The id of the visible window titled "Ostrel Launcher" that belongs to
    // this process, once it is shown.
    std::optional<std::string> wait_window(std::chrono::milliseconds timeout);
    const std::string& window() const { return window_; }

    // The window's content as it is on screen now.
    std::optional<Image> screenshot() const;
    // Screenshots until `condition` holds for one; the last one taken.
    std::optional<Image> wait_screen(const std::function<bool(const Image&)>& condition,
                                     std::chrono::milliseconds timeout);
    std::optional<Image> wait_screen(Screen screen, std::chrono::milliseconds timeout);

    // A primary click at a window-relative position: the pointer moves
    // there, rests, the button goes down and up again; then the pointer
    // leaves the window, so that no hover colour stays. The rest is longer
    // than the double-click time, as a user's before a deliberate click on
    // a screen that has just appeared (the window takes no click sooner).
    bool click(int x, int y) const;
    bool click(const Rect& rect) const { return click(rect.centre_x(), rect.centre_y()); }
    // Gives the window the keyboard focus and presses and releases `key`
    // (an X key name such as "Escape").
    bool press_key(const std::string& key) const;

    // The window's size as the X server reports it.
    std::optional<test::Geometry> window_size() const { return test::window_geometry(window_); }

    std::string log() const;  // what the process wrote so far

private:
    std::string window_;
    std::filesystem::path log_file_;
};

}  // namespace ostrel::e2e
