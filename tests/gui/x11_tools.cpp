/*
 * Test helpers that look at a program's X11 windows from outside and manage the processes behind
 * them. Shell commands run through popen, and xdotool, xwininfo and xprop output is parsed with
 * regexes. Window searches poll until a command prints an id, which the geometry, hints, icon and
 * close helpers then take. The Xlib helpers each open and close their own display connection, so
 * they need a usable DISPLAY, which have_display tests. A pid from spawn should end in wait_exit
 * or kill_and_reap so that it is reaped.
 */
#include "x11_tools.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::test {

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY, such as the "DISPLAY=" that spawn can set, counts as no display.
    return display && *display;
}

CommandResult run_command(const std::string& command) {
    CommandResult result;
    // Standard error is discarded, so output holds only standard output; exit_code stays -1 if
    // popen fails.
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    int status = pclose(pipe);
    // A shell ended by a signal also gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    // Each NAME=VALUE first erases inherited entries starting with "NAME=", so it overrides them;
    // "DISPLAY=" replaces DISPLAY=:0 with an empty value.
    for (const auto& extra : env) {
        auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env_strings, [&](const std::string& s) { return s.starts_with(name); });
        env_strings.push_back(extra);
    }
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes non-const char pointers, so argv points into these local copies, which
    // must live until the call returns; argv[0] is the exe path.
    std::string program = exe;
    argv.push_back(program.data());
    std::vector<std::string> arg_copies = args;
    for (auto& a : arg_copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so exe must be a path.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Polls with WNOHANG every 20 ms; the do-while checks once even with a zero timeout. An error such
// as a pid that is not our child gives nullopt.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (r < 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    // The blocking waitpid after SIGKILL leaves no zombie behind.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

namespace {

// Single-quotes for the shell; an embedded quote becomes '\'' so that it's turns into 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Escapes regex metacharacters and anchors both ends, so xdotool's --name matches the whole title
// literally: "a.b" becomes "^a\.b$".
std::string regex_for_title(const std::string& title) {
    std::string r = "^";
    for (char c : title) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
        r += c;
    }
    return r + "$";
}

// Returns the first line of output if it is non-empty, so with several matches only the first id
// counts; otherwise it retries every 50 ms until the deadline.
std::optional<std::string> poll_search(const std::string& command, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
        std::istringstream lines(run_command(command).output);
        std::string id;
        if (std::getline(lines, id) && !id.empty()) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
    // With --all a window must match both the pid and the name.
    return poll_search("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name " + quote(regex_for_title(title)),
                       timeout);
}

std::optional<std::string> find_window_by_title(const std::string& title, std::chrono::milliseconds timeout) {
    return poll_search("xdotool search --onlyvisible --name " + quote(regex_for_title(title)), timeout);
}

std::optional<Geometry> window_geometry(const std::string& id) {
    std::string out = run_command("xwininfo -id " + id).output;
    std::smatch w, h;
    // Static, so the patterns compile once; each takes the first Width or Height that xwininfo
    // prints.
    static const std::regex width_re(R"(Width:\s*(\d+))"), height_re(R"(Height:\s*(\d+))");
    if (!std::regex_search(out, w, width_re) || !std::regex_search(out, h, height_re)) return std::nullopt;
    return Geometry{std::stoi(w[1]), std::stoi(h[1])};
}

SizeHints size_hints(const std::string& id) {
    std::string out = run_command("xprop -id " + id + " WM_NORMAL_HINTS").output;
    SizeHints hints;
    std::smatch m;
    static const std::regex min_re(R"(minimum size:\s*(\d+) by (\d+))"), max_re(R"(maximum size:\s*(\d+) by (\d+))");
    // Absent minimum or maximum hints leave that field empty.
    if (std::regex_search(out, m, min_re)) hints.min = Geometry{std::stoi(m[1]), std::stoi(m[2])};
    if (std::regex_search(out, m, max_re)) hints.max = Geometry{std::stoi(m[1]), std::stoi(m[2])};
    return hints;
}

std::optional<Geometry> icon_size(const std::string& id) {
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
    // Reads the id as decimal, the form xdotool prints.
    Window window = static_cast<Window>(std::stoul(id));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // The ICCCM close request: WM_PROTOCOLS with the WM_DELETE_WINDOW atom in l[0] and a timestamp
    // in l[1].
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    // XSync pushes the event to the server before the connection closes; the result only says
    // whether the event was sent, not whether the window closed.
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

std::optional<MappedPicture> picture_at_map(const std::function<pid_t()>& start, const std::string& title,
                                            std::chrono::milliseconds after, std::chrono::milliseconds timeout) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    // Root's substructure events are selected and synced before start runs, so the new window's
    // MapNotify cannot come before the watch.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    const pid_t pid = start();
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    // Reads _NET_WM_PID as one 32-bit CARDINAL, which Xlib returns in a long; -1 when it is absent
    // or has another shape.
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

    std::optional<MappedPicture> picture;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Ends when a picture is taken, when start gave no pid, or at the deadline.
    while (!picture && pid > 0 && std::chrono::steady_clock::now() < deadline) {
        // Polls with 1 ms sleeps instead of a blocking XNextEvent, so the deadline is checked.
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        const Window w = event.xmap.window;
        // Every mapped window costs this wait, including windows that turn out not to match.
        std::this_thread::sleep_for(after);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, w, &attributes)) continue;
        XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        char* name = nullptr;
        // Both the exact title and the window's pid must match.
        const bool ours = XFetchName(display, w, &name) && name && title == name && window_pid(w) == pid;
        if (name) XFree(name);
        if (image && ours) {
            MappedPicture p{attributes.width, attributes.height, {}};
            p.rgb.reserve(static_cast<std::size_t>(p.width) * p.height * 3);
            for (int y = 0; y < p.height; ++y) {
                for (int x = 0; x < p.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    // The shifts take 8-bit channels at bits 16, 8 and 0: pixel 0x336699 gives
                    // 0x33, 0x66, 0x99.
                    p.rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
                    p.rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
                    p.rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
                }
            }
            picture = std::move(p);
        }
        if (image) XDestroyImage(image);
    }
    XCloseDisplay(display);
    return picture;
}

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The name in parentheses may hold spaces or ')', so fields are read after the last ')'; +2
    // skips ") ".
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // After the name: state is field 3, utime field 14, stime field 15.
    if (f.size() < 13) return -1;
    // f[0] is field 3, so f[11] is utime and f[12] stime. At 100 ticks a second, 250 + 50 ticks
    // give 3.0 seconds.
    double ticks = std::stod(f[11]) + std::stod(f[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace ostrel::test
