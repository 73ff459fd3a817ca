/*
 * Drives the launcher under test through shell commands. The constructor passes the executable,
 * arguments, environment and log path to ChildProcess. wait_window polls for the process's window
 * and stores its X id, and screenshot, wait_screen, click and press_key all address that stored
 * id, so wait_window has to run first. Until it succeeds the id is empty and screenshot returns
 * nothing. The log path is kept so the output can be read at any time.
 */
#include "launcher_driver.h"

#include "support/files.h"

namespace ostrel::e2e {

namespace fs = std::filesystem;

LauncherProcess::LauncherProcess(const std::string& exe, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, const fs::path& log_file)
    : ChildProcess(exe, args, env, log_file), log_file_(log_file) {}

// Polls every 50 ms until the window is found, the process exits, or the timeout passes. An exit
// also ends the wait, and the result is then whatever id is stored, with an empty id giving
// nullopt.
std::optional<std::string> LauncherProcess::wait_window(std::chrono::milliseconds timeout) {
    wait_until(
        [&] {
            if (!running()) return true;
            const auto id = test::find_window(pid(), "Ostrel Launcher", 0ms);
            if (!id) return false;
            window_ = *id;
            return true;
        },
        timeout, 50ms);
    if (window_.empty()) return std::nullopt;
    return window_;
}

std::optional<Image> LauncherProcess::screenshot() const {
    if (window_.empty()) return std::nullopt;
    // import waits for ever when the window goes away under it: bounded.
    const auto bytes = test::run_command("timeout -k 1 4 import -window " + window_ + " -depth 8 ppm:-");
    // A nonzero exit, including the one timeout gives when it kills import, yields nothing;
    // from_ppm may still reject the output.
    if (bytes.exit_code != 0) return std::nullopt;
    return Image::from_ppm(bytes.output);
}

// Each poll keeps the newest screenshot even when the condition fails, so on timeout or exit the
// caller gets the last image seen, not necessarily a match. A failed screenshot leaves the
// previous one in place.
std::optional<Image> LauncherProcess::wait_screen(const std::function<bool(const Image&)>& condition,
                                                  std::chrono::milliseconds timeout) {
    std::optional<Image> last;
    wait_until(
        [&] {
            if (!running()) return true;
            auto image = screenshot();
            if (!image) return false;
            last = std::move(image);
            return condition(*last);
        },
        timeout, 50ms);
    return last;
}

// The generic wait returns its last image whether or not it matched, so the result is classified
// again and dropped unless it shows `screen`.
std::optional<Image> LauncherProcess::wait_screen(Screen screen, std::chrono::milliseconds timeout) {
    auto image = wait_screen([screen](const Image& i) { return classify(i) == screen; }, timeout);
    if (image && classify(*image) == screen) return image;
    return std::nullopt;
}

// The result reflects only the first xdotool command; the move to the corner always runs and its
// outcome is ignored.
bool LauncherProcess::click(int x, int y) const {
    const bool clicked = test::run_command("xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " +
                                           std::to_string(y) + " sleep 0.6 mousedown 1 sleep 0.08 mouseup 1")
                             .exit_code == 0;
    // Away to the screen's corner, outside the window; the click may well
    // have closed it.
    test::run_command("xdotool sleep 0.1 mousemove 1279 1023");
    return clicked;
}

bool LauncherProcess::press_key(const std::string& key) const {
    return test::run_command("xdotool windowfocus " + window_ + " sleep 0.1 key " + key).exit_code == 0;
}

std::string LauncherProcess::log() const { return test::read_file(log_file_); }

}  // namespace ostrel::e2e
