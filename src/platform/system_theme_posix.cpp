// The desktop's colour preference through the XDG desktop portal, read with
// libdbus: one method call on a private connection of its own, bounded by
// the caller's time-out.

#include "platform/system_theme.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <dbus/dbus.h>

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

namespace {

std::optional<std::uint32_t> read_color_scheme(const std::string& bus_address,
                                               std::chrono::steady_clock::time_point deadline) {
    BusError error;
    Connection connection(dbus_connection_open_private(bus_address.c_str(), error.get()));
    if (!connection) return std::nullopt;
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

    // A bus takes calls only from a connection that has said Hello; this
    // one is said here with the deadline, where dbus_bus_register would
    // wait up to libdbus's default of 25 s.
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello || !call_until(connection.get(), hello.get(), deadline)) return std::nullopt;

    Message read(dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                              "org.freedesktop.portal.Settings", "Read"));
    if (!read) return std::nullopt;
    const char* name_space = "org.freedesktop.appearance";
    const char* key = "color-scheme";
    if (!dbus_message_append_args(read.get(), DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                                  DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    const Message reply = call_until(connection.get(), read.get(), deadline);
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;

    // Read wraps the value in a variant, and portals of the first version
    // put that into another one.
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply.get(), &iter)) return std::nullopt;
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

}  // namespace

std::optional<std::uint32_t> portal_color_scheme(const std::string& bus_address, std::chrono::milliseconds timeout) {
    // libdbus bounds its calls, but not every wait before them: a bus that
    // takes the connection and then reads nothing (a stopped daemon) holds
    // the first call for good. The reading runs on a thread of its own,
    // which is left to finish by itself when the time is up.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<std::uint32_t> value;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([outcome, bus_address, deadline] {
            const std::optional<std::uint32_t> value = read_color_scheme(bus_address, deadline);
            std::lock_guard lock(outcome->mutex);
            outcome->value = value;
            outcome->done = true;
            outcome->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to spare: no preference known
    }
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done_cv.wait_until(lock, deadline, [&] { return outcome->done; })) return std::nullopt;
    return outcome->value;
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

SystemTheme system_theme() {
    // Asked for in every frame: the portal once per run, bounded, and the
    // variable each time.
    static const std::optional<std::uint32_t> color_scheme = []() -> std::optional<std::uint32_t> {
        const std::optional<std::string> address = session_bus_address();
        if (!address) return std::nullopt;
        return portal_color_scheme(*address, kPortalTimeout);
    }();
    const char* gtk_theme = env("GTK_THEME");
    return theme_from(color_scheme, gtk_theme ? std::optional<std::string>(gtk_theme) : std::nullopt);
}

}  // namespace ostrel::platform
