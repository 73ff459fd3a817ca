#pragma once
// download_file: one URL into one file, with progress messages to the window.
// The download module also holds the speed window; it uses messages/, http/,
// platform/ and util/.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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
    // Held from the file's creation until the result goes: the start-up
    // clean-up of any launcher that shares the folder leaves the file alone
    // while whoever downloaded it still checks or unpacks it.
    platform::FileLock hold;
};

// The monotonic clock that the progress throttle and the rate read.
using DownloadClock = std::function<std::chrono::steady_clock::time_point()>;

// How often a wait for the response head or for body data wakes to look at
// the cancel flag (and to show what has arrived), however long the server
// stays silent.
inline constexpr std::chrono::milliseconds kDownloadWakeInterval{100};
// A download that averages fewer bytes a second than this over the window
// fails like a wait for body data that timed out.
inline constexpr std::uint32_t kDownloadLowSpeedBytesPerSecond = 4;
inline constexpr std::chrono::seconds kDownloadLowSpeedWindow{300};

struct DownloadOptions {
    // Bounds connecting and the wait for the response head, and then each
    // wait for more body data on its own.
    std::chrono::milliseconds timeout = std::chrono::seconds(300);
    std::chrono::milliseconds wake_interval = kDownloadWakeInterval;
    std::uint32_t low_speed_bytes_per_second = kDownloadLowSpeedBytesPerSecond;
    std::chrono::seconds low_speed_window = kDownloadLowSpeedWindow;  // whole seconds, at least one
    // Empty: std::chrono::steady_clock::now. Tests step a clock of their own.
    DownloadClock clock;
};

// The size of the one read buffer of a download.
inline constexpr std::size_t kDownloadBufferSize = 8192;
// The least time between two progress reports (the final one excepted).
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// GETs `url` into `destination` and posts msg::Progress through post_to_gui:
// for the first chunk at once, then at most every 100 ms, and once more at
// the end. `cancel` is tested before every read, the first one included, and
// at every wake of a wait for the response head or for body data, so a cancel
// takes effect within about one wake interval even when the server sends
// nothing. Bytes that
// arrived without a report (the throttle held it back) are reported at the
// first wake at least 100 ms after the last report.
//
// Success: the destination and the number of body bytes written. Failure:
//   "Failed to create HTTP client: {}"     nothing on disk
//   "Failed to download from {}: {}"       nothing on disk (no response)
//   "Download from {} returned HTTP {}"    nothing on disk (status not 2xx)
//   "Failed to create directory {}: {}"    nothing on disk
//   "Failed to create file {}: {}"         nothing created; also when a link,
//                                          a folder or another user's file
//                                          stands at the name
//   "Failed to lock {}: {}"                the empty file stays
//   "Download cancelled"                   the file is removed (none was made
//                                          yet when the head never came)
//   "Failed to read download stream: {}"   the partial file stays; also
//                                          when the server falls below the
//                                          low-speed limit (a time-out)
//   "Failed to write to file: {}"          the partial file stays
// Folders created for the destination stay in every case. The file is
// always created new, readable by the current user alone; a regular file of
// the user's own at the destination, left by an earlier run, is removed first
// unless another launcher holds it (then the create fails).
//
// When `left` is given, a read or write failure puts the partial file it
// leaves there, still held, so that the caller can remove that very file
// and no other that took its name since; otherwise it stays empty.
Result<DownloadResult> download_file(const std::string& url, const std::filesystem::path& destination,
                                     const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                     const DownloadOptions& options = {},
                                     std::optional<DownloadResult>* left = nullptr);

}  // namespace ostrel
