#pragma once
// The release as the jobs and the window use it, converted from the release
// service's answer. Plain values: a copy is a deep, independent copy.

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct ReleaseDownload {
    std::string name = "Download";
    std::string url;
    std::string os = "misc";
    std::optional<std::string> mirror_url;
    std::optional<std::string> sha256_url;

    bool operator==(const ReleaseDownload&) const = default;
};

struct ReleaseInfo {
    std::string version = "unknown";
    std::vector<ReleaseDownload> downloads;
    std::optional<std::string> release_date;
    std::optional<std::string> launcher_version;
    std::optional<std::string> changelog_url;

    bool operator==(const ReleaseInfo&) const = default;
};

}  // namespace ostrel
