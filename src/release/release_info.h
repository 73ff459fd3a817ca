#pragma once
// The release as the jobs and the window use it, converted from the release
// service's answer. Plain values: a copy is a deep, independent copy.
// The release module holds these records and the answer's reader
// (release_answer.h); it uses json/ and util/.

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct ReleaseData;  // the service's record, release/release_answer.h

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

// The release as the service gave it, converted. Never fails:
// version = `version` or "unknown"; downloads in order, entries without `url`
// dropped (an empty url stays), name = `name` or "Download", os = `os` or
// "misc", mirror_url and sha256_url as given; release_date, launcher_version
// and changelog_url as given; `summary` is discarded. A default replaces only
// an absent value, never an empty text.
ReleaseInfo to_release_info(const ReleaseData& data);
ReleaseInfo to_release_info(ReleaseData&& data);

}  // namespace ostrel
