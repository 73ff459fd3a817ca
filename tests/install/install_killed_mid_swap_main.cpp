// An install of one snapshot by a launcher that is killed, as by the user or
// a crash, at the moment its swap has moved the old instance to the backup
// folder and has not yet moved the new one into place:
//
//   ostrel-install-killed-mid-swap VERSION ARCHIVE_URL DIGEST_URL
//
// The data and temporary folders come from XDG_DATA_HOME and TMPDIR, as for
// the launcher. The process ends by SIGKILL there; it exits with 1 when the
// install never came to that rename.

#include <fcntl.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string_view>
#include <variant>

#include "install/install_job.h"
#include "support/counting_repaint.h"

// Every rename of this process comes here, std::filesystem::rename's too:
// this definition in the executable comes before the C library's.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (std::string_view(from).ends_with("/instances/snapshot-temp") &&
        std::string_view(to).ends_with("/instances/snapshot")) {
        ::raise(SIGKILL);
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: ostrel-install-killed-mid-swap VERSION ARCHIVE_URL DIGEST_URL\n";
        return 2;
    }
    ostrel::ReleaseInfo release;
    release.version = argv[1];
    release.downloads.push_back({"Windows", argv[2], "windows", std::nullopt, argv[3]});
    ostrel::WorkerChannel channel = ostrel::make_worker_channel();
    ostrel::test::CountingRepaint repaint;
    ostrel::install_snapshot(channel.sender, repaint, release, ostrel::make_cancel_flag());
    while (std::optional<ostrel::WorkerMsg> message = channel.receiver.try_receive()) {
        if (const auto* error = std::get_if<ostrel::msg::Error>(&*message)) std::cerr << error->message << "\n";
    }
    std::cerr << "the install ended without reaching its second rename\n";
    return 1;
}
