// ostrel-install-bench ARCHIVE_URL DIGEST_URL: a first install as the launcher
// runs it (download, digest check, extraction, swap) into the data folder
// that XDG_DATA_HOME names; exit code 0 when the install asked for launch.
#include <cstdio>

#include "install/install_job.h"

namespace {
class NoWindow : public ostrel::RepaintHandle {
public:
    void request_repaint() override {}
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE_URL DIGEST_URL\n", argv[0]);
        return 2;
    }
    ostrel::ReleaseInfo release;
    release.version = "bench";
    release.downloads.push_back({"Windows", argv[1], "windows", std::nullopt, argv[2]});
    ostrel::WorkerChannel channel = ostrel::make_worker_channel();
    NoWindow window;
    ostrel::install_snapshot(channel.sender, window, release, ostrel::make_cancel_flag());

    std::optional<ostrel::WorkerMsg> last;
    while (auto message = channel.receiver.try_receive()) last = std::move(message);
    if (last && std::holds_alternative<ostrel::msg::Launch>(*last)) return 0;
    if (last && std::holds_alternative<ostrel::msg::Error>(*last)) {
        std::fprintf(stderr, "%s\n", std::get<ostrel::msg::Error>(*last).message.c_str());
    }
    return 1;
}
