#include "launcher_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace ostrel::e2e {

namespace fs = std::filesystem;

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display && std::system("xdpyinfo >/dev/null 2>&1") == 0;
}

std::optional<std::string> command_output(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

LauncherProcess::LauncherProcess(const std::string& exe, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, const fs::path& log_file)
    : log_file_(log_file) {
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        variables[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& entry : env) variables[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> env_strings;
    for (auto& [name, entry] : variables) env_strings.push_back(entry);

    std::vector<std::string> argv_strings{exe};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

LauncherProcess::~LauncherProcess() {
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::optional<int> LauncherProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (exit_code_ || pid_ <= 0) return exit_code_;
    wait_until(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout, 10ms);
    return exit_code_;
}

bool LauncherProcess::running() { return pid_ > 0 && !wait_exit(0ms); }

std::optional<std::string> LauncherProcess::wait_window(std::chrono::milliseconds timeout) {
    const std::string by_pid = "xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                               " --name '^Ostrel Launcher$' 2>/dev/null";
    wait_until(
        [&] {
            if (!running()) return true;
            const auto out = command_output(by_pid);
            if (!out || out->empty()) return false;
            window_ = out->substr(0, out->find('\n'));
            return true;
        },
        timeout, 50ms);
    if (window_.empty()) return std::nullopt;
    return window_;
}

std::optional<Image> LauncherProcess::screenshot() const {
    if (window_.empty()) return std::nullopt;
    // import waits for ever when the window goes away under it: bounded.
    const auto bytes = command_output("timeout -k 1 4 import -window " + window_ + " -depth 8 ppm:- 2>/dev/null");
    if (!bytes) return std::nullopt;
    return Image::from_ppm(*bytes);
}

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

std::optional<Image> LauncherProcess::wait_screen(Screen screen, std::chrono::milliseconds timeout) {
    auto image = wait_screen([screen](const Image& i) { return classify(i) == screen; }, timeout);
    if (image && classify(*image) == screen) return image;
    return std::nullopt;
}

bool LauncherProcess::click(int x, int y) const {
    const bool clicked = std::system(("xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " +
                                      std::to_string(y) + " sleep 0.6 mousedown 1 sleep 0.08 mouseup 1 2>/dev/null")
                                         .c_str()) == 0;
    // Away to the screen's corner, outside the window; the click may well
    // have closed it.
    (void)std::system("xdotool sleep 0.1 mousemove 1279 1023 2>/dev/null");
    return clicked;
}

bool LauncherProcess::press_key(const std::string& key) const {
    return std::system(("xdotool windowfocus " + window_ + " sleep 0.1 key " + key + " 2>/dev/null").c_str()) == 0;
}

std::optional<std::pair<int, int>> LauncherProcess::window_size() const {
    const auto out = command_output("xwininfo -id " + window_ + " 2>/dev/null");
    if (!out) return std::nullopt;
    int width = -1, height = -1;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto p = line.find("Width:"); p != std::string::npos) width = std::atoi(line.c_str() + p + 6);
        if (auto p = line.find("Height:"); p != std::string::npos) height = std::atoi(line.c_str() + p + 7);
    }
    if (width < 0 || height < 0) return std::nullopt;
    return std::make_pair(width, height);
}

std::string LauncherProcess::log() const {
    std::ifstream in(log_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace ostrel::e2e
