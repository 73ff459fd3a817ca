#pragma once
// A session bus of a test's own (dbus-daemon on a socket in a scratch
// folder) with a stand-in for the XDG desktop portal on it, for the tests
// of the desktop's colour preference. No service can be started on the bus,
// so a portal that is not started stays missing.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scratch.h"

namespace ostrel::test {

class PortalBus {
public:
    PortalBus();  // starts the daemon; running() says whether it came up
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    bool running() const { return !address_.empty(); }
    // The bus's address, as DBUS_SESSION_BUS_ADDRESS gives one.
    const std::string& address() const { return address_; }
    pid_t daemon_pid() const { return daemon_; }

    // Starts the stand-in portal, which answers Settings.Read with the
    // colour scheme `answer` ("0", "1" or "2") or, with "silent", takes the
    // calls and never answers. With `hold_reads` it keeps each Read, with
    // the value it found, until release_reads(). True once it owns the
    // portal's name.
    bool start_portal(const std::string& answer, bool hold_reads = false);
    void stop_portal();

    // Has the running portal change its colour scheme to `value` and send
    // its SettingChanged signal. True once the signal has gone out.
    bool change_color_scheme(std::uint32_t value);

    // For a portal that holds its reads: true once it holds one; and true
    // once it has answered those it held (and answers later ones at once).
    bool await_read();
    bool release_reads();

private:
    bool call_portal(const char* method, std::optional<std::uint32_t> argument);

    ScratchFolder scratch_{"ostrel-portal"};
    std::string address_;
    pid_t daemon_ = -1;
    pid_t portal_ = -1;
};

}  // namespace ostrel::test
