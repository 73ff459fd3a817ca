// The desktop's colour preference through the XDG desktop portal, with
// libdbus on a private connection of the watch's own, driven by a thread
// that waits on the bus and on the watch's stop pipe: the portal is read at
// the start (which waits for the answer only a bounded time, the thread as
// long as it takes), read again whenever a portal takes its name, and
// followed through its signal for every change.

#include "platform/system_theme.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <dbus/dbus.h>

#include "platform/posix_io.h"

namespace ostrel::platform {

namespace {

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Frees whatever a failed call put into it.
class BusError {
public:
    BusError() { dbus_error_init(&error_); }
    ~BusError() { dbus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    DBusError* get() { return &error_; }

private:
    DBusError error_;
};

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

std::optional<std::string> session_bus_address() {
    if (const char* address = env("DBUS_SESSION_BUS_ADDRESS")) {
        const std::string text(address);
        if (text.starts_with("autolaunch:")) return std::nullopt;
        return text;
    }
    if (const char* runtime = env("XDG_RUNTIME_DIR")) {
        std::error_code ec;
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
    }
    return std::nullopt;
}

struct SystemThemeWatch::Shared {
    Shared(int read_end, int write_end) : stop_read(read_end), stop_write(write_end) {}

    std::mutex value_mutex;
    std::condition_variable first_read_cv;
    bool first_read_done = false;               // guarded by value_mutex
    std::optional<std::uint32_t> color_scheme;  // guarded by value_mutex
    // Called under its own lock, so that it never reaches an owner that has
    // gone, and outside the value's, so that it may read the value.
    std::mutex owner_mutex;
    std::function<void()> on_change;  // guarded by owner_mutex; emptied when the watch goes
    // Closing the writing end wakes the watching thread for good.
    posix::Fd stop_read, stop_write;

    // Keeps `value` and tells the owner when it differs from the one before.
    void publish(std::uint32_t value) {
        {
            std::lock_guard lock(value_mutex);
            if (value == color_scheme) return;
            color_scheme = value;
        }
        std::lock_guard lock(owner_mutex);
        if (on_change) on_change();
    }
    // The start waits no longer: the first read has its answer, or will
    // have none.
    void first_read_over() {
        std::lock_guard lock(value_mutex);
        first_read_done = true;
        first_read_cv.notify_all();
    }
};

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The number at `iter`, which the portal wraps in a variant (in Read's
// reply, portals of the first version in another one).
std::optional<std::uint32_t> unwrapped_number(DBusMessageIter iter) {
    for (int depth = 0; depth < 4 && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT; ++depth) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(&iter, &inner);
        iter = inner;
    }
    if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32) return std::nullopt;
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&iter, &value);
    return value;
}

// Sends `call` without waiting: its answer comes to the watching loop with
// the other messages. The serial that the answer names; 0 when not sent.
dbus_uint32_t send(DBusConnection* connection, DBusMessage* call) {
    dbus_uint32_t serial = 0;
    return call && dbus_connection_send(connection, call, &serial) ? serial : 0;
}

bool add_match(DBusConnection* connection, const std::string& rule) {
    Message call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
    const char* text = rule.c_str();
    return call && dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) &&
           send(connection, call.get()) != 0;
}

// Says Hello (a bus takes calls only from a connection that has), then asks
// for the portal's signal of a changed colour scheme and for the bus's of a
// new owner of the portal's name. The bus handles a connection's calls in
// order, so with these sent before the first read no change after it is
// missed.
bool register_and_subscribe(DBusConnection* connection) {
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    return send(connection, hello.get()) != 0 &&
           add_match(connection, std::string("type='signal',sender='") + kPortalService + "',interface='" +
                                     kSettingsInterface + "',member='SettingChanged',path='" + kPortalPath +
                                     "',arg0='" + kAppearance + "',arg1='" + kColorScheme + "'") &&
           add_match(connection, std::string("type='signal',sender='") + DBUS_SERVICE_DBUS + "',interface='" +
                                     DBUS_INTERFACE_DBUS + "',member='NameOwnerChanged',path='" + DBUS_PATH_DBUS +
                                     "',arg0='" + kPortalService + "'");
}

// Asks the portal for its colour scheme: the serial that its answer names,
// 0 when not sent.
dbus_uint32_t send_read(DBusConnection* connection) {
    Message read(dbus_message_new_method_call(kPortalService, kPortalPath, kSettingsInterface, "Read"));
    const char* name_space = kAppearance;
    const char* key = kColorScheme;
    if (!read || !dbus_message_append_args(read.get(), DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                                           DBUS_TYPE_INVALID)) {
        return 0;
    }
    return send(connection, read.get());
}

// The colour scheme in `reply`, the answer to a read: nothing for an error
// (no portal, a portal that went before it answered).
std::optional<std::uint32_t> answered_color_scheme(DBusMessage* reply) {
    if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply, &iter)) return std::nullopt;
    return unwrapped_number(iter);
}

// The new colour scheme that `message` announces, when it is the portal's
// SettingChanged(namespace, key, value) for it.
std::optional<std::uint32_t> changed_color_scheme(DBusMessage* message) {
    if (!dbus_message_is_signal(message, kSettingsInterface, "SettingChanged")) return std::nullopt;
    DBusMessageIter iter;
    if (!dbus_message_iter_init(message, &iter)) return std::nullopt;
    for (const std::string_view expected : {std::string_view(kAppearance), std::string_view(kColorScheme)}) {
        if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) return std::nullopt;
        const char* text = nullptr;
        dbus_message_iter_get_basic(&iter, &text);
        if (expected != text) return std::nullopt;
        if (!dbus_message_iter_next(&iter)) return std::nullopt;
    }
    return unwrapped_number(iter);
}

// True when `message` is the bus's word that a connection now owns the
// portal's name.
bool portal_took_name(DBusMessage* message) {
    if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") ||
        !dbus_message_has_sender(message, DBUS_SERVICE_DBUS)) {
        return false;
    }
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    return dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                 DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
           std::string_view(name) == kPortalService && *new_owner != '\0';
}

// The connection's socket as libdbus asks to have it waited on: for reading
// always, for writing only while it has bytes to send, which a loop that
// saw only the socket could not tell while the connection authenticates.
class Watches {
public:
    Watches() = default;
    Watches(const Watches&) = delete;
    Watches& operator=(const Watches&) = delete;

    // The connection reports its watches from here on, until it is closed.
    bool install(DBusConnection* connection) {
        return dbus_connection_set_watch_functions(connection, &added, &removed, &toggled, this, nullptr);
    }

    // Waits until the connection's socket is ready as asked or `stop_fd`
    // is readable, and lets libdbus do its reading and writing. False when
    // the wait ends for good: stopped, or the wait itself failed.
    bool wait(int stop_fd) {
        polled_.assign(1, pollfd{stop_fd, POLLIN, 0});
        waited_.clear();
        for (DBusWatch* watch : watches_) {
            if (!dbus_watch_get_enabled(watch)) continue;
            const unsigned flags = dbus_watch_get_flags(watch);
            const short events = static_cast<short>(((flags & DBUS_WATCH_READABLE) ? POLLIN : 0) |
                                                    ((flags & DBUS_WATCH_WRITABLE) ? POLLOUT : 0));
            polled_.push_back(pollfd{dbus_watch_get_unix_fd(watch), events, 0});
            waited_.push_back(watch);
        }
        if (::poll(polled_.data(), polled_.size(), -1) < 0) return errno == EINTR;
        if (polled_[0].revents != 0) return false;
        for (std::size_t i = 0; i < waited_.size(); ++i) {
            const short ready = polled_[i + 1].revents;
            // Handling one watch may have removed another.
            if (ready == 0 || std::find(watches_.begin(), watches_.end(), waited_[i]) == watches_.end()) continue;
            unsigned flags = 0;
            if (ready & POLLIN) flags |= DBUS_WATCH_READABLE;
            if (ready & POLLOUT) flags |= DBUS_WATCH_WRITABLE;
            if (ready & POLLHUP) flags |= DBUS_WATCH_HANGUP;
            if (ready & POLLERR) flags |= DBUS_WATCH_ERROR;
            dbus_watch_handle(waited_[i], flags);
        }
        return true;
    }

private:
    static dbus_bool_t added(DBusWatch* watch, void* self) {
        try {
            static_cast<Watches*>(self)->watches_.push_back(watch);
            return TRUE;
        } catch (const std::bad_alloc&) {
            return FALSE;
        }
    }
    static void removed(DBusWatch* watch, void* self) { std::erase(static_cast<Watches*>(self)->watches_, watch); }
    static void toggled(DBusWatch*, void*) {}  // each wait asks whether a watch is enabled

    std::vector<DBusWatch*> watches_;
    std::vector<pollfd> polled_;   // the stop pipe, then one for each of waited_
    std::vector<DBusWatch*> waited_;
};

// The latest read of the portal.
struct PendingRead {
    dbus_uint32_t serial = 0;  // its answer's, 0 once it has one
    bool overtaken = false;    // a change was signalled after it was sent
};

// Reads the portal and publishes its answer, however late it comes, and
// every change that it signals; reads again when a portal takes its name.
// Sleeps in between; ends when the watch goes or the bus does.
void follow_portal(DBusConnection* connection, Watches& watches, SystemThemeWatch::Shared& shared) {
    PendingRead read{send_read(connection)};
    if (read.serial == 0) return;
    for (;;) {
        while (DBusMessage* popped = dbus_connection_pop_message(connection)) {
            const Message message(popped);
            if (read.serial != 0 && dbus_message_get_reply_serial(message.get()) == read.serial) {
                // A change signalled meanwhile is newer than what the
                // portal took when the call came.
                if (const auto value = answered_color_scheme(message.get()); value && !read.overtaken) {
                    shared.publish(*value);
                }
                read = {};
                shared.first_read_over();
            } else if (const auto value = changed_color_scheme(message.get())) {
                shared.publish(*value);
                read.overtaken = true;
            } else if (portal_took_name(message.get())) {
                // A restarted portal knows nothing of the value heard before
                // and may never signal it.
                if (const dbus_uint32_t serial = send_read(connection)) read = {serial, false};
            }
        }
        if (!dbus_connection_get_is_connected(connection)) return;
        if (!watches.wait(shared.stop_read.get())) return;
    }
}

void watch_portal(SystemThemeWatch::Shared& shared, const std::string& bus_address) {
    Watches watches;  // declared first: the connection reports to it until it is closed
    BusError error;
    Connection connection(dbus_connection_open_private(bus_address.c_str(), error.get()));
    if (connection) {
        dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
        if (watches.install(connection.get()) && register_and_subscribe(connection.get())) {
            follow_portal(connection.get(), watches, shared);
        }
    }
    shared.first_read_over();  // no answer is coming
}

}  // namespace

SystemThemeWatch::SystemThemeWatch(std::function<void()> on_change)
    : SystemThemeWatch(session_bus_address(), kPortalTimeout, std::move(on_change)) {}

SystemThemeWatch::SystemThemeWatch(const std::optional<std::string>& bus_address,
                                   std::chrono::milliseconds first_read_timeout, std::function<void()> on_change) {
    // The pipe that stops the watching thread; without one nothing is watched.
    int ends[2] = {-1, -1};
    if (bus_address && ::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
    shared_ = std::make_shared<Shared>(ends[0], ends[1]);
    shared_->on_change = std::move(on_change);
    if (ends[0] < 0) return;  // GTK_THEME alone
    // libdbus makes its global locks at its first use. Made here, before the
    // thread starts, they come before every later use on any thread by the
    // order that the thread's start gives (which ThreadSanitizer sees too),
    // not by whichever thread happens to use libdbus first.
    if (!dbus_threads_init_default()) return;

    // The watching runs on a thread of its own, never joined, which the
    // start waits for only until the time is up: a portal that starts
    // slowly, or a bus that takes the connection and then reads nothing (a
    // stopped daemon), may keep the first answer back for long, and the
    // thread keeps waiting for it.
    const auto deadline = std::chrono::steady_clock::now() + first_read_timeout;
    try {
        std::thread([shared = shared_, address = *bus_address] {
            try {
                watch_portal(*shared, address);
            } catch (const std::bad_alloc&) {
                shared->first_read_over();
            }
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread to spare: GTK_THEME alone
    }
    std::unique_lock lock(shared_->value_mutex);
    shared_->first_read_cv.wait_until(lock, deadline, [&] { return shared_->first_read_done; });
}

SystemThemeWatch::~SystemThemeWatch() {
    {
        std::lock_guard lock(shared_->owner_mutex);
        shared_->on_change = nullptr;
    }
    shared_->stop_write.reset();
}

SystemTheme SystemThemeWatch::current() const {
    std::optional<std::uint32_t> color_scheme;
    {
        std::lock_guard lock(shared_->value_mutex);
        color_scheme = shared_->color_scheme;
    }
    const char* gtk_theme = env("GTK_THEME");
    return theme_from(color_scheme, gtk_theme ? std::optional<std::string>(gtk_theme) : std::nullopt);
}

SystemTheme theme_from(std::optional<std::uint32_t> color_scheme, const std::optional<std::string>& gtk_theme) {
    if (color_scheme == 1u) return SystemTheme::dark;
    if (color_scheme == 2u) return SystemTheme::light;
    if (gtk_theme) {
        if (gtk_theme->ends_with(":dark") || gtk_theme->ends_with("-dark")) return SystemTheme::dark;
        if (gtk_theme->ends_with(":light")) return SystemTheme::light;
    }
    return SystemTheme::unknown;
}

}  // namespace ostrel::platform
