#pragma once
// Working a program's window from outside, as the desktop and a user would:
// start the program, find its window by title, read its geometry and hints
// with the X tools, photograph it when it is mapped, ask it to close. Shared
// by the window tests and the end-to-end tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::test {

// DISPLAY is set and the X server there answers.
bool have_display();

struct CommandResult {
    int exit_code = -1;  // -1 when the shell did not end normally
    std::string output;  // standard output; standard error is dropped
};
CommandResult run_command(const std::string& command);

// Polls `condition` every `interval` until it holds or `timeout` has passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// One program started by a test; killed and reaped if the test leaves while
// it still runs.
class ChildProcess {
public:
    // Starts `exe` with `args` and the environment of this process plus
    // `env` (NAME=VALUE entries, which win). With a `log_file`, standard
    // input is /dev/null and standard output and error go to the file.
    ChildProcess(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::optional<std::filesystem::path>& log_file = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }  // -1 when it could not be started
    bool started() const { return pid_ > 0; }

    // The exit code once the process has ended within `timeout` (a signal
    // gives 128 + its number); nothing while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();
    // Ends the process now and reaps it.
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// The id (as xdotool prints it) of the visible window of `pid` titled
// exactly `title`, once it is shown (its hints and icon are set before
// that). One look when `timeout` is zero.
std::optional<std::string> find_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
// The same without a process to match, for windows of this very process.
std::optional<std::string> find_window_by_title(const std::string& title, std::chrono::milliseconds timeout);

struct Geometry {
    int width = 0, height = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Geometry& g) {
        return out << g.width << "x" << g.height;
    }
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
// the title `title` and photographs it (rows top to bottom, 3 bytes, red,
// green, blue, a pixel) from the moment the X server maps it, until `wanted`
// accepts a picture or the process's main thread has run for
// `work_after_map` since the map: what a user sees as the window appears.
// The bound counts the process's own processor time, not the clock's, so a
// busy machine that holds the process back changes nothing: a window drawn
// before it is shown owes only its swap after the map, one shown first owes
// its whole first frame. `start` runs once the watch is set up and gives the
// pid that the window must carry. Gives the last picture taken within
// the bound.
struct MappedPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
std::optional<MappedPicture> picture_at_map(const std::function<pid_t()>& start, const std::string& title,
                                            const std::function<bool(const MappedPicture&)>& wanted,
                                            std::chrono::nanoseconds work_after_map, std::chrono::milliseconds timeout);

// One picture of the window `id` (as xdotool prints it), as the X server
// holds it now; nothing when the window cannot be read.
std::optional<MappedPicture> picture_of(const std::string& id);

// What the window system paints the window `id` with where its program has
// not drawn: the window is cleared to its background, without telling its
// program, and photographed. What the program drew there is gone until it
// draws again.
std::optional<MappedPicture> background_of(const std::string& id);

// CPU time (user + system) the process has used so far, in seconds.
double cpu_seconds(pid_t pid);

}  // namespace ostrel::test
