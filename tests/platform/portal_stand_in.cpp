// A stand-in for the XDG desktop portal on a test's private session bus:
// owns org.freedesktop.portal.Desktop and answers Settings.Read with the
// colour scheme it was given (as a variant in a variant, as the first
// portals do), or takes the calls and never answers.
//   portal_stand_in BUS_ADDRESS (NUMBER | silent) READY_FILE
// READY_FILE is made once the name is owned.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dbus/dbus.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string answer = argv[2];
    const bool silent = answer == "silent";
    const dbus_uint32_t value = silent ? 0 : static_cast<dbus_uint32_t>(std::strtoul(argv[2], nullptr, 10));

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
    while (dbus_connection_read_write(bus, -1)) {
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            if (!dbus_message_is_method_call(message, "org.freedesktop.portal.Settings", "Read")) {
                dbus_message_unref(message);
                continue;
            }
            if (silent) {
                unanswered.push_back(message);
                continue;
            }
            DBusMessage* reply = dbus_message_new_method_return(message);
            DBusMessageIter args, outer, inner;
            dbus_message_iter_init_append(reply, &args);
            dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "v", &outer);
            dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, "u", &inner);
            dbus_message_iter_append_basic(&inner, DBUS_TYPE_UINT32, &value);
            dbus_message_iter_close_container(&outer, &inner);
            dbus_message_iter_close_container(&args, &outer);
            dbus_connection_send(bus, reply, nullptr);
            dbus_connection_flush(bus);
            dbus_message_unref(reply);
            dbus_message_unref(message);
        }
    }
    return 0;
}
