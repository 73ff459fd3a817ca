#include "support/portal_bus.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"

namespace ostrel::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The well-known name and path the stand-in takes, and the test's own
// interface on it for changing the colour scheme.
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kStandInInterface = "org.ostrel.test.PortalStandIn";

// Starts `command` with its standard output on /dev/null. The child is
// killed when this process ends, however it ends: a test that a sanitizer
// halts would otherwise leave the bus running, holding the test runner's
// output pipe open until the runner's time-out.
pid_t start(const std::vector<std::string>& command) {
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Only calls that are safe between fork and exec from here on.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
    if (null != STDOUT_FILENO) close(null);
    execvp(argv[0], argv.data());
    _exit(127);
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

bool wait_for(const fs::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace

PortalBus::PortalBus() {
    const fs::path socket = scratch_ / "bus";
    write_file(scratch_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" +
                   socket.string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                   "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
    daemon_ = start({"dbus-daemon", "--nofork", "--config-file=" + (scratch_ / "bus.conf").string()});
    if (daemon_ > 0 && wait_for(socket, 30s)) address_ = "unix:path=" + socket.string();
}

PortalBus::~PortalBus() {
    stop_portal();
    stop(daemon_);
}

bool PortalBus::start_portal(const std::string& answer, bool hold_reads) {
    const fs::path ready = scratch_ / "portal-ready";
    fs::remove(ready);
    std::vector<std::string> command{OSTREL_PORTAL_STAND_IN, address_, answer, ready.string()};
    if (hold_reads) command.push_back("hold");
    portal_ = start(command);
    return portal_ > 0 && wait_for(ready, 30s);
}

void PortalBus::stop_portal() { stop(portal_); }

// The stand-in answers SetColorScheme once its signal is sent, AwaitRead
// once it holds a read, and ReleaseReads once it has answered them.
bool PortalBus::change_color_scheme(std::uint32_t value) { return call_portal("SetColorScheme", value); }
bool PortalBus::await_read() { return call_portal("AwaitRead", std::nullopt); }
bool PortalBus::release_reads() { return call_portal("ReleaseReads", std::nullopt); }

bool PortalBus::call_portal(const char* method, std::optional<std::uint32_t> argument) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address_.c_str(), &error);
    bool answered = false;
    if (bus && dbus_bus_register(bus, &error)) {
        DBusMessage* call = dbus_message_new_method_call(kPortalService, kPortalPath, kStandInInterface, method);
        if (argument) {
            dbus_uint32_t number = *argument;
            dbus_message_append_args(call, DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID);
        }
        if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 10'000, &error)) {
            answered = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            dbus_message_unref(reply);
        }
        dbus_message_unref(call);
    }
    if (bus) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
    dbus_error_free(&error);
    return answered;
}

}  // namespace ostrel::test
