/*
 * Converts the service's ReleaseData into a ReleaseInfo, filling defaults for absent values. Both
 * public overloads share one by-value converter, so a const reference is copied into it and an
 * rvalue is moved in.
 */
#include "release/release_info.h"

#include <utility>

#include "release/release_answer.h"

namespace ostrel {

namespace {

// Works on a copy or on the caller's moved-from record alike.
ReleaseInfo convert(ReleaseData data) {
    ReleaseInfo info;
    if (data.version) info.version = std::move(*data.version);
    if (data.downloads) {
        info.downloads.reserve(data.downloads->size());
        for (ApiDownload& entry : *data.downloads) {
            // An entry without a url is dropped, so the reserve above may overshoot; an empty url
            // is kept.
            if (!entry.url) continue;
            ReleaseDownload download;
            if (entry.name) download.name = std::move(*entry.name);
            download.url = std::move(*entry.url);
            if (entry.os) download.os = std::move(*entry.os);
            download.mirror_url = std::move(entry.mirror_url);
            download.sha256_url = std::move(entry.sha256_url);
            info.downloads.push_back(std::move(download));
        }
    }
    info.release_date = std::move(data.release_date);
    info.launcher_version = std::move(data.launcher_version);
    info.changelog_url = std::move(data.changelog_url);
    return info;
}

}  // namespace

ReleaseInfo to_release_info(const ReleaseData& data) { return convert(data); }

ReleaseInfo to_release_info(ReleaseData&& data) { return convert(std::move(data)); }

}  // namespace ostrel
