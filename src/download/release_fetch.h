#pragma once
// What the install job and the launcher's self-update both do with a release
// download: fetch the file with one mirror retry, and fetch its published
// SHA-256 digest.

#include <chrono>
#include <filesystem>
#include <string>

#include "download/download.h"
#include "release/release_info.h"

namespace ostrel {

// Downloads `entry.url` into `destination`; when that fails and the entry
// names a mirror, says so on standard error and downloads the mirror once
// into the same file. The failure is the last attempt's.
Result<DownloadResult> download_with_mirror(const ReleaseDownload& entry, const std::filesystem::path& destination,
                                            const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                            const DownloadOptions& options = {});

// GETs the digest text at `url` and trims white space at both ends; the
// time-out bounds the response head and then the whole body, which may hold
// at most http::kMaxWholeBodyBytes.
Result<std::string> fetch_published_digest(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace ostrel
