/*
 * Drives program windows from outside through X11 for tests. run_command shells out to xdotool,
 * xwininfo and xprop, and the lookup helpers parse their text output. The Xlib helpers open a
 * display connection of their own for each call to send a close request or take pictures.
 * ChildProcess spawns a program with a merged environment and keeps its exit code, so that kill
 * and wait_exit reap it at most once. picture_at_map starts watching the root window before it
 * calls start. It then photographs the window until the main thread has used a given amount of
 * processor time, read from /proc.
 */
#include "x11_driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "files.h"

// Needed because posix_spawn takes an explicit envp, and the ChildProcess constructor builds it
// from this process's own environment.
extern char** environ;

namespace ostrel::test {

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    // Needs both a non-empty DISPLAY and xdpyinfo exiting with 0; std::system goes through a
    // shell, so a missing xdpyinfo also gives false.
    return display && *display && std::system("xdpyinfo >/dev/null 2>&1") == 0;
}

CommandResult run_command(const std::string& command) {
    CommandResult result;
    // The shell discards standard error so that only standard output is collected; if popen fails,
    // the result keeps exit code -1 and empty output.
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 65536> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    int status = pclose(pipe);
    // A shell ended by a signal gives -1 here, not the 128-plus-signal code that ChildProcess
    // uses.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    // The condition is tried before the deadline is checked, so a zero timeout still gives exactly
    // one look, and a sleep that ends past the deadline still gets one last try.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

ChildProcess::ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::optional<std::filesystem::path>& log_file) {
    // One entry a name: the test's entries replace this process's own.
    std::map<std::string, std::string> variables;
    // The key is the text before the first '=', or the whole entry when there is none; a later
    // assignment to the same key replaces the earlier one, and the map hands the child its
    // environment sorted by name.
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
    // These pointers point into argv_strings and env_strings, so those vectors must not change or
    // go away before posix_spawn returns.
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (log_file) {
        // Without a log file the child inherits this process's descriptors 0 to 2; with one,
        // descriptor 2 becomes a copy of 1, so both streams go through one truncated file.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    // If the spawn fails, pid_ stays -1, so started() is false and kill and wait_exit do nothing.
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
    // Skips a process that never started or has already been reaped, so it never signals or waits
    // on a pid that the system may have reused.
    if (pid_ <= 0 || exit_code_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Records 137 even if the process had already exited on its own just before the signal was
    // sent.
    exit_code_ = 128 + SIGKILL;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    // A known exit code is returned without waiting again; a process that never started gives
    // nothing.
    if (exit_code_ || pid_ <= 0) return exit_code_;
    wait_until(
        [&] {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs, which keeps the polling
            // going.
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r < 0) return true;  // not ours to wait for: nothing will come
            if (r != pid_) return false;
            // For example, exit(3) gives 3, and death by SIGTERM (15) gives 143.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout, std::chrono::milliseconds(10));
    return exit_code_;
}

// A zero timeout makes exactly one non-blocking waitpid, which also reaps a child that has just
// ended.
bool ChildProcess::running() { return pid_ > 0 && !wait_exit(std::chrono::milliseconds(0)); }

namespace {

std::string quote(const std::string& s) {
    std::string q = "'";
    // Wraps the text in single quotes for the shell, turning each embedded quote into '\'' (close,
    // escaped quote, reopen); for example, it's becomes 'it'\''s'.
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string regex_for_title(const std::string& title) {
    std::string r = "^";
    for (char c : title) {
        // Escapes each regex metacharacter and anchors both ends, so that the name match takes the
        // title literally and whole; for example, a.b becomes ^a\.b$.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
        r += c;
    }
    return r + "$";
}

std::optional<std::string> poll_search(const std::string& command, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    wait_until(
        [&] {
            // The first output line is taken as the window id; empty output means the window is
            // not there yet, and the search is repeated every 50 ms.
            std::istringstream lines(run_command(command).output);
            std::string id;
            if (!std::getline(lines, id) || id.empty()) return false;
            found = id;
            return true;
        },
        timeout, std::chrono::milliseconds(50));
    return found;
}

}  // namespace

std::optional<std::string> find_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
    // --all makes xdotool require both the pid and the name to match on the same window.
    return poll_search("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name " + quote(regex_for_title(title)),
                       timeout);
}

std::optional<std::string> find_window_by_title(const std::string& title, std::chrono::milliseconds timeout) {
    return poll_search("xdotool search --onlyvisible --name " + quote(regex_for_title(title)), timeout);
}

std::optional<Geometry> window_geometry(const std::string& id) {
    std::string out = run_command("xwininfo -id " + id).output;
    std::smatch w, h;
    // Compiled once; each regex takes the first Width: and Height: figures in the xwininfo report.
    static const std::regex width_re(R"(Width:\s*(\d+))"), height_re(R"(Height:\s*(\d+))");
    if (!std::regex_search(out, w, width_re) || !std::regex_search(out, h, height_re)) return std::nullopt;
    return Geometry{std::stoi(w[1]), std::stoi(h[1])};
}

SizeHints size_hints(const std::string& id) {
    std::string out = run_command("xprop -id " + id + " WM_NORMAL_HINTS").output;
    SizeHints hints;
    std::smatch m;
    static const std::regex min_re(R"(minimum size:\s*(\d+) by (\d+))"), max_re(R"(maximum size:\s*(\d+) by (\d+))");
    // The two bounds are read independently; a bound that the window does not set stays empty.
    if (std::regex_search(out, m, min_re)) hints.min = Geometry{std::stoi(m[1]), std::stoi(m[2])};
    if (std::regex_search(out, m, max_re)) hints.max = Geometry{std::stoi(m[1]), std::stoi(m[2])};
    return hints;
}

std::optional<Geometry> icon_size(const std::string& id) {
    // -len 8 caps how many bytes xprop reads from the property, which is enough for the leading
    // width and height.
    std::string out = run_command("xprop -id " + id + " -len 8 _NET_WM_ICON").output;
    std::smatch m;
    // xprop either lists the numbers or, knowing the property, describes it.
    static const std::regex icon_re(R"(_NET_WM_ICON\(CARDINAL\) =\s*(?:Icon \()?(\d+)(?:, | x )(\d+))");
    if (!std::regex_search(out, m, icon_re)) return std::nullopt;
    return Geometry{std::stoi(m[1]), std::stoi(m[2])};
}

bool send_delete_window(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // The id is the decimal text that xdotool prints; text that is not a number makes std::stoul
    // throw.
    Window window = static_cast<Window>(std::stoul(id));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Per the WM_PROTOCOLS convention, l[0] carries the protocol atom and l[1] a timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // A nonzero status only means the event could be sent, not that the program acted on it; XSync
    // flushes the event before the connection closes.
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

namespace {

// Processor time the thread has run so far, from the scheduler's own
// account (nanoseconds, unlike the clock ticks of /proc/<pid>/stat).
std::optional<std::chrono::nanoseconds> thread_run_time(pid_t pid, pid_t tid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    std::istringstream fields(stat);
    long long run_ns = -1;
    // Text that does not begin with a non-negative number, as for a thread that is gone, gives
    // nothing.
    if (!(fields >> run_ns) || run_ns < 0) return std::nullopt;
    return std::chrono::nanoseconds(run_ns);
}

std::optional<MappedPicture> photograph_window(Display* display, Window w) {
    XWindowAttributes attributes{};
    // This fails for a window that no longer exists, so no image is requested.
    if (!XGetWindowAttributes(display, w, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    MappedPicture p{attributes.width, attributes.height, {}};
    // Three bytes a pixel, so 640x480 needs 921600 bytes.
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    // Pictures are taken one after another while the window appears, so the
    // usual layout (32 bits a pixel, least significant byte first) is read
    // straight from the image's bytes; any other goes pixel by pixel.
    const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    unsigned char* out = p.rgb.data();
    for (int y = 0; y < p.height; ++y) {
        // Rows start bytes_per_line apart, which can be more than four times the width when rows
        // are padded.
        const auto* row = reinterpret_cast<const unsigned char*>(image->data) + std::size_t(y) * image->bytes_per_line;
        for (int x = 0; x < p.width; ++x) {
            const unsigned long pixel =
                plain ? row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 | (unsigned long)row[4 * x + 3] << 24
                      : XGetPixel(image, x, y);
            *out++ = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
            *out++ = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
            *out++ = static_cast<unsigned char>(pixel & image->blue_mask);
        }
    }
    // Frees both the XImage and its pixel data.
    XDestroyImage(image);
    return p;
}

}  // namespace

std::optional<MappedPicture> picture_at_map(const std::function<pid_t()>& start, const std::string& title,
                                            const std::function<bool(const MappedPicture&)>& wanted,
                                            std::chrono::nanoseconds work_after_map, std::chrono::milliseconds timeout) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    // Root substructure events are selected and synced before start runs, so the server is already
    // reporting maps when the program can first show its window.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    const pid_t pid = start();
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    // Reads one 32-bit CARDINAL; Xlib hands format-32 items back as C longs.
    const auto window_pid = [&](Window w) -> long {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long found = -1;
        if (XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1 && format == 32) {
            found = *reinterpret_cast<long*>(data);
        }
        if (data) XFree(data);
        return found;
    };
    const auto is_ours = [&](Window w) {
        char* name = nullptr;
        // The title must be equal byte for byte, and the window must carry the pid that start
        // returned.
        const bool ours = XFetchName(display, w, &name) && name && title == name && window_pid(w) == pid;
        if (name) XFree(name);
        return ours;
    };

    std::optional<MappedPicture> picture;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Window> mapped;
    // Stops at the first matching map, when start gave no usable pid, or at the deadline; when no
    // event is queued, it sleeps 1 ms instead of blocking.
    while (!mapped && pid > 0 && std::chrono::steady_clock::now() < deadline) {
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && is_ours(event.xmap.window)) mapped = event.xmap.window;
    }
    // The main thread is the one that draws and shows the window.
    const std::optional<std::chrono::nanoseconds> at_map = mapped ? thread_run_time(pid, pid) : std::nullopt;
    while (at_map && std::chrono::steady_clock::now() < deadline) {
        // Read before the picture, so that no picture taken once the bound
        // is spent counts.
        const std::optional<std::chrono::nanoseconds> now = thread_run_time(pid, pid);
        // For example, with a 1.2 s baseline and a 50 ms bound, pictures are taken until the
        // thread reaches 1.25 s, or until schedstat can no longer be read because the process is
        // gone.
        if (!now || *now - *at_map >= work_after_map) break;
        // A failed picture keeps the previous one, so the last good picture is what gets returned.
        if (auto taken = photograph_window(display, *mapped)) picture = std::move(taken);
        if (picture && wanted(*picture)) break;
    }
    XCloseDisplay(display);
    return picture;
}

std::optional<MappedPicture> picture_of(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    std::optional<MappedPicture> picture = photograph_window(display, static_cast<Window>(std::stoul(id)));
    XCloseDisplay(display);
    return picture;
}

std::optional<MappedPicture> background_of(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const Window w = static_cast<Window>(std::stoul(id));
    // No exposure event: the program does not learn of it. It may still be
    // drawing a frame it owes, though, so no other client is served between
    // the clear and the picture.
    XGrabServer(display);
    // A width and height of zero mean the clear runs to the window's edges; False means no Expose
    // event is generated.
    XClearArea(display, w, 0, 0, 0, 0, False);
    std::optional<MappedPicture> picture = photograph_window(display, w);
    // Ungrabbed before the connection closes, so other clients are served again.
    XUngrabServer(display);
    XCloseDisplay(display);
    return picture;
}

double cpu_seconds(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // rfind is used because the process name inside the parentheses may itself contain ')' or
    // spaces.
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    // The +2 skips the closing parenthesis and the space after it, so f[0] is the state field.
    std::istringstream fields(stat.substr(close_paren + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // After the name: state is field 3, utime field 14, stime field 15.
    if (f.size() < 13) return -1;
    // Indices are the field numbers minus 3, so f[11] is utime and f[12] is stime; for example,
    // 250 + 50 ticks at 100 ticks a second give 3.0 seconds.
    double ticks = std::stod(f[11]) + std::stod(f[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace ostrel::test
