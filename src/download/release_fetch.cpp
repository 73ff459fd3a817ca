#include "download/release_fetch.h"

#include <cstdio>

#include "http/http_client.h"
#include "util/text.h"

namespace ostrel {

Result<DownloadResult> download_with_mirror(const ReleaseDownload& entry, const std::filesystem::path& destination,
                                            const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                            const DownloadOptions& options) {
    Result<DownloadResult> result = download_file(entry.url, destination, sender, repaint, cancel, options);
    if (result || !entry.mirror_url) return result;
    // Tried even after a cancel: the flag stays set, so the mirror attempt
    // stops at its first read.
    std::fprintf(stderr, "Primary download failed (%s), trying mirror: %s\n", result.error().c_str(),
                 entry.mirror_url->c_str());
    return download_file(*entry.mirror_url, destination, sender, repaint, cancel, options);
}

Result<std::string> fetch_published_digest(const std::string& url, std::chrono::milliseconds timeout) {
    auto client = http::Client::create(timeout);
    if (!client) return Error{"Failed to create HTTP client: " + std::string(client.error().display())};
    auto response = client.value().get(url);
    if (!response) {
        return Error{"Failed to fetch checksum from " + url + ": " + std::string(response.error().display())};
    }
    const http::StatusCode status = response.value().status();
    if (!status.is_success()) return Error{"Checksum URL " + url + " returned HTTP " + status.text()};
    // A digest is 64 characters; the cap only keeps a wrong or hostile
    // server from filling memory.
    auto body = response.value().read_all(timeout, http::kMaxWholeBodyBytes);
    if (!body) {
        return Error{"Failed to read checksum body from " + url + ": " + std::string(body.error().display())};
    }
    return std::string(trim_unicode_whitespace(body.value()));
}

}  // namespace ostrel
