// Runs the launcher's download routine once, for the download benchmark:
//
//   ostrel-download-bench URL DESTINATION
//
// Downloads URL into DESTINATION exactly as the install job does (the same
// 300-second time-out, progress messages into a channel nobody reads), then
// prints one line to standard error: the bytes written, the progress
// messages posted and the peak resident set size in KiB. Exit code 0 on
// success, 1 with the failure text otherwise.

#include <sys/resource.h>

#include <cstdio>

#include "download/download.h"

namespace {

class CountingRepaint final : public ostrel::RepaintHandle {
public:
    void request_repaint() override { ++count; }
    std::uint64_t count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL DESTINATION\n", argv[0]);
        return 2;
    }
    auto channel = ostrel::make_worker_channel();
    CountingRepaint repaint;
    auto cancel = ostrel::make_cancel_flag();
    auto result = ostrel::download_file(argv[1], argv[2], channel.sender, repaint, cancel);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "bytes=%llu progress_messages=%llu peak_rss_kib=%ld\n",
                 static_cast<unsigned long long>(result.value().bytes), static_cast<unsigned long long>(repaint.count),
                 usage.ru_maxrss);
    return 0;
}
