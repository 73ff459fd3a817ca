// A stand-in for the XDG desktop portal on a test's private session bus:
// owns org.freedesktop.portal.Desktop and answers Settings.Read with the
// colour scheme it was given (as a variant in a variant, as the first
// portals do), or takes the calls and never answers. The test changes the
// colour scheme with org.ostrel.test.PortalStandIn.SetColorScheme(u); the
// stand-in then sends Settings.SettingChanged for it, as a portal does when
// the desktop's setting changes, and answers the call after that.
//   portal_stand_in BUS_ADDRESS (NUMBER | silent) READY_FILE [hold]
// READY_FILE is made once the name is owned. With "hold", each Read is kept
// with the value it found, as a portal that is slow to answer does, until
// the test calls ReleaseReads(): the kept calls are answered then, before
// ReleaseReads is, and later calls at once. AwaitRead() is answered as soon
// as a Read is kept (at once when one is).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <dbus/dbus.h>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kStandIn = "org.ostrel.test.PortalStandIn";

void answer_read(DBusConnection* bus, DBusMessage* call, dbus_uint32_t value) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter args, outer, inner;
    dbus_message_iter_init_append(reply, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "v", &outer);
    dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, "u", &inner);
    dbus_message_iter_append_basic(&inner, DBUS_TYPE_UINT32, &value);
    dbus_message_iter_close_container(&outer, &inner);
    dbus_message_iter_close_container(&args, &outer);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

void answer_empty(DBusConnection* bus, DBusMessage* call) {
    DBusMessage* done = dbus_message_new_method_return(call);
    dbus_connection_send(bus, done, nullptr);
    dbus_message_unref(done);
}

void send_changed(DBusConnection* bus, dbus_uint32_t value) {
    DBusMessage* signal = dbus_message_new_signal(kPath, kSettings, "SettingChanged");
    const char* name_space = "org.freedesktop.appearance";
    const char* key = "color-scheme";
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(signal, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &name_space);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "u", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
    dbus_message_iter_close_container(&args, &variant);
    dbus_connection_send(bus, signal, nullptr);
    dbus_message_unref(signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    const std::string answer = argv[2];
    const bool silent = answer == "silent";
    bool holding = argc == 5 && std::string(argv[4]) == "hold";
    dbus_uint32_t value = silent ? 0 : static_cast<dbus_uint32_t>(std::strtoul(argv[2], nullptr, 10));

    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(argv[1], &error);
    if (!bus || !dbus_bus_register(bus, &error)) return 1;
    if (dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        return 1;
    }
    if (FILE* ready = std::fopen(argv[3], "w")) std::fclose(ready);

    std::vector<DBusMessage*> unanswered;
    std::vector<std::pair<DBusMessage*, dbus_uint32_t>> held;  // each Read with the value it found
    std::vector<DBusMessage*> awaiting;                        // AwaitRead calls before a Read came
    // Calls that came while the name was asked for are queued already, so
    // the queue is emptied before each wait for more.
    do {
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            if (dbus_message_is_method_call(message, kStandIn, "SetColorScheme")) {
                dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
                send_changed(bus, value);
                answer_empty(bus, message);
            } else if (dbus_message_is_method_call(message, kStandIn, "AwaitRead")) {
                if (held.empty()) {
                    awaiting.push_back(message);
                    continue;
                }
                answer_empty(bus, message);
            } else if (dbus_message_is_method_call(message, kStandIn, "ReleaseReads")) {
                holding = false;
                for (const auto& [call, found] : held) {
                    answer_read(bus, call, found);
                    dbus_message_unref(call);
                }
                held.clear();
                answer_empty(bus, message);
            } else if (dbus_message_is_method_call(message, kSettings, "Read")) {
                if (silent) {
                    unanswered.push_back(message);
                    continue;
                }
                if (holding) {
                    held.emplace_back(message, value);
                    for (DBusMessage* call : awaiting) {
                        answer_empty(bus, call);
                        dbus_message_unref(call);
                    }
                    awaiting.clear();
                    dbus_connection_flush(bus);
                    continue;
                }
                answer_read(bus, message, value);
            }
            dbus_connection_flush(bus);
            dbus_message_unref(message);
        }
    } while (dbus_connection_read_write(bus, -1));
    return 0;
}
