#include "artifact/verified_artifact.h"

#include <cstdio>

#include "archive/archive.h"
#include "digest/verify_sha256.h"
#include "http/http_client.h"
#include "util/text.h"

namespace ostrel {

namespace {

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

ArtifactFailure failed_after_download(std::string message) { return ArtifactFailure{false, std::move(message)}; }

}  // namespace

ArtifactResult fetch_verified_artifact(const ReleaseDownload& entry, const ArtifactPlace& place,
                                       const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                       const ArtifactSteps& steps) {
    Result<DownloadResult> downloaded = download_with_mirror(entry, place.file, sender, repaint, cancel, place.download);
    if (!downloaded) return ArtifactFailure{true, downloaded.error()};
    if (steps.downloaded) steps.downloaded();

    if (!entry.sha256_url) return failed_after_download("artifact has no sha256_url; refusing to verify");
    Result<std::string> expected = fetch_published_digest(*entry.sha256_url, place.digest_timeout);
    if (!expected) return failed_after_download(expected.error());
    if (steps.digest_fetched) {
        if (Status done = steps.digest_fetched(expected.value()); !done) return failed_after_download(done.error());
    }

    // The file may lie in a folder that other users can write to: checked
    // and unpacked is only the file that the download created.
    const DownloadResult& file = downloaded.value();
    if (Status verified = verify_sha256(file.path, expected.value(), file.identity); !verified) {
        return failed_after_download(verified.error());
    }
    if (steps.verified) {
        if (Status done = steps.verified(); !done) return failed_after_download(done.error());
    }
    if (Status extracted = extract_archive(file.path, place.extract_to, file.identity); !extracted) {
        return failed_after_download(extracted.error());
    }
    return VerifiedArtifact{std::move(downloaded).value(), std::move(expected).value()};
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
