#pragma once
// Looking at a program's window from outside, as the desktop would: find it
// by title, read its geometry and hints with the X tools, ask it to close.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ostrel::test {

bool have_display();

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output
};
CommandResult run_command(const std::string& command);

// Starts `exe` with `args`; `env` entries NAME=VALUE are added to the
// environment. -1 on failure.
pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// The exit code once the process has ended within `timeout`; nothing when it
// is still running (or was killed by a signal: then -signal).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);

// Ends a process that the test started and reaps it.
void kill_and_reap(pid_t pid);

// The id (as xdotool prints it) of the window of `pid` titled exactly
// `title`, once it is shown (its hints and icon are set before that).
std::optional<std::string> find_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
// The same without a process to match, for windows of this very process.
std::optional<std::string> find_window_by_title(const std::string& title, std::chrono::milliseconds timeout);

struct Geometry {
    int width = 0, height = 0;
};
std::optional<Geometry> window_geometry(const std::string& id);  // xwininfo

struct SizeHints {
    std::optional<Geometry> min, max;
};
SizeHints size_hints(const std::string& id);  // xprop WM_NORMAL_HINTS

// The first width and height in _NET_WM_ICON, or nothing without an icon.
std::optional<Geometry> icon_size(const std::string& id);

// What a window manager sends for the title bar's close button.
bool send_delete_window(const std::string& id);

// Watches the screen for the first window that `start` makes appear with
// the title `title` and photographs it `after` the X server has mapped it
// (rows top to bottom, 3 bytes, red, green, blue, a pixel): what a user
// sees at once when the window appears. `start` runs once the watch is set
// up and gives the pid that the window must carry.
struct MappedPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
std::optional<MappedPicture> picture_at_map(const std::function<pid_t()>& start, const std::string& title,
                                            std::chrono::milliseconds after, std::chrono::milliseconds timeout);

// CPU time (user + system) the process has used so far, in seconds.
double cpu_seconds(pid_t pid);

}  // namespace ostrel::test
