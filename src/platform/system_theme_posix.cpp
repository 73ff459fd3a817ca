// The desktop's colour preference through the XDG desktop portal, with
// libdbus on a private connection of the watch's own: one bounded read at
// the start, then the portal's signal for every change.

#include "platform/system_theme.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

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

// Sends `call` and waits for its reply until `deadline`.
Message call_until(DBusConnection* connection, DBusMessage* call, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    BusError error;
    return Message(dbus_connection_send_with_reply_and_block(connection, call, static_cast<int>(left.count()),
                                                             error.get()));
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
    void publish(std::optional<std::uint32_t> value) {
        {
            std::lock_guard lock(value_mutex);
            if (value == color_scheme) return;
            color_scheme = value;
        }
        std::lock_guard lock(owner_mutex);
        if (on_change) on_change();
    }
    void publish_first(std::optional<std::uint32_t> value) {
        publish(value);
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

// Says Hello (a bus takes calls only from a connection that has; said
// here with the deadline, where dbus_bus_register would wait up to
// libdbus's default of 25 s), then asks for the portal's signal of a
// changed colour scheme. Both before the first read, so that no change
// after it is missed.
bool register_and_subscribe(DBusConnection* connection, std::chrono::steady_clock::time_point deadline) {
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello || !call_until(connection, hello.get(), deadline)) return false;

    const std::string rule = std::string("type='signal',sender='") + kPortalService + "',interface='" +
                             kSettingsInterface + "',member='SettingChanged',path='" + kPortalPath + "',arg0='" +
                             kAppearance + "',arg1='" + kColorScheme + "'";
    Message add_match(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
    const char* rule_text = rule.c_str();
    if (!add_match || !dbus_message_append_args(add_match.get(), DBUS_TYPE_STRING, &rule_text, DBUS_TYPE_INVALID)) {
        return false;
    }
    const Message reply = call_until(connection, add_match.get(), deadline);
    return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

std::optional<std::uint32_t> read_color_scheme(DBusConnection* connection,
                                               std::chrono::steady_clock::time_point deadline) {
    Message read(dbus_message_new_method_call(kPortalService, kPortalPath, kSettingsInterface, "Read"));
    if (!read) return std::nullopt;
    const char* name_space = kAppearance;
    const char* key = kColorScheme;
    if (!dbus_message_append_args(read.get(), DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                                  DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    const Message reply = call_until(connection, read.get(), deadline);
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply.get(), &iter)) return std::nullopt;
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

// Sleeps until the bus sends something or the watch goes, and publishes
// every change of the colour scheme; ends when the bus goes away.
void follow_changes(DBusConnection* connection, SystemThemeWatch::Shared& shared) {
    int bus_fd = -1;
    if (!dbus_connection_get_unix_fd(connection, &bus_fd)) return;
    for (;;) {
        // Messages that came in during the first calls are queued already.
        while (DBusMessage* popped = dbus_connection_pop_message(connection)) {
            const Message message(popped);
            if (const auto value = changed_color_scheme(message.get())) shared.publish(*value);
        }
        if (!dbus_connection_get_is_connected(connection)) return;
        pollfd waiting[2] = {{bus_fd, POLLIN, 0}, {shared.stop_read.get(), POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waiting[1].revents != 0) return;
        dbus_connection_read_write(connection, 0);
    }
}

void watch_portal(const std::shared_ptr<SystemThemeWatch::Shared>& shared, const std::string& bus_address,
                  std::chrono::steady_clock::time_point deadline) {
    BusError error;
    Connection connection(dbus_connection_open_private(bus_address.c_str(), error.get()));
    const bool subscribed = connection && [&] {
        dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
        return register_and_subscribe(connection.get(), deadline);
    }();
    shared->publish_first(subscribed ? read_color_scheme(connection.get(), deadline) : std::nullopt);
    if (subscribed) follow_changes(connection.get(), *shared);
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

    // libdbus bounds its calls, but not every wait before them: a bus that
    // takes the connection and then reads nothing (a stopped daemon) holds
    // the first call for good. The watching runs on a thread of its own,
    // never joined, which the start waits for only until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + first_read_timeout;
    try {
        std::thread([shared = shared_, address = *bus_address, deadline] { watch_portal(shared, address, deadline); })
            .detach();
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
