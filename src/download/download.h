#pragma once
// download_file: one URL into one file, with progress messages to the window.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "messages/messages.h"
#include "platform/file.h"
#include "util/result.h"

namespace ostrel {

struct DownloadResult {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    // The file the download created. Whoever reads it later opens it through
    // this, because another user may have put a file of theirs at the name.
    platform::FileIdentity identity;
};

// The monotonic clock that the progress throttle and the rate read.
using DownloadClock = std::function<std::chrono::steady_clock::time_point()>;

struct DownloadOptions {
    // Bounds connecting and the wait for the response head, and then each
    // wait for more body data on its own.
    std::chrono::milliseconds timeout = std::chrono::seconds(300);
    // Empty: std::chrono::steady_clock::now. Tests step a clock of their own.
    DownloadClock clock;
};

// The size of the one read buffer of a download.
inline constexpr std::size_t kDownloadBufferSize = 8192;
// The least time between two progress reports (the final one excepted).
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// GETs `url` into `destination` and posts msg::Progress through post_to_gui:
// for the first chunk at once, then at most every 100 ms, and once more at
// the end. `cancel` is tested before every read, the first one included.
//
// Success: the destination and the number of body bytes written. Failure:
//   "Failed to create HTTP client: {}"     nothing on disk
//   "Failed to download from {}: {}"       nothing on disk (no response)
//   "Download from {} returned HTTP {}"    nothing on disk (status not 2xx)
//   "Failed to create directory {}: {}"    nothing on disk
//   "Failed to create file {}: {}"         nothing created; also when a link,
//                                          a folder or another user's file
//                                          stands at the name
//   "Download cancelled"                   the file is removed
//   "Failed to read download stream: {}"   the partial file stays
//   "Failed to write to file: {}"          the partial file stays
// Folders created for the destination stay in every case. The file is
// always created new, readable by the current user alone; a regular file of
// the user's own at the destination, left by an earlier run, is removed first.
Result<DownloadResult> download_file(const std::string& url, const std::filesystem::path& destination,
                                     const WorkerSender& sender, RepaintHandle& ctx, const CancelFlag& cancel,
                                     const DownloadOptions& options = {});

}  // namespace ostrel
