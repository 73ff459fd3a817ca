#include "artifact/verified_artifact.h"

#include <cstdio>
#include <new>

#include "archive/archive.h"
#include "digest/verify_sha256.h"
#include "http/http_client.h"
#include "platform/file.h"
#include "util/text.h"

namespace ostrel {

namespace {

Result<DownloadResult> download_with_mirror(const ReleaseDownload& entry, const std::filesystem::path& destination,
                                            const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                            const DownloadOptions& options, std::optional<DownloadResult>& left) {
    Result<DownloadResult> result = download_file(entry.url, destination, sender, repaint, cancel, options, &left);
    if (result || !entry.mirror_url) return result;
    // The mirror's bytes go to the same name: the held partial file would
    // keep it taken.
    if (left) platform::remove_own_file(left->path, left->identity);
    left.reset();
    // Tried even after a cancel: the flag stays set, so the mirror attempt
    // stops at its first read.
    std::fprintf(stderr, "Primary download failed (%s), trying mirror: %s\n", result.error().c_str(),
                 entry.mirror_url->c_str());
    return download_file(*entry.mirror_url, destination, sender, repaint, cancel, options, &left);
}

// The steps after the download, on the file it created: the published
// digest on success, the failed step's text otherwise.
Result<std::string> check_and_unpack(const ReleaseDownload& entry, const ArtifactPlace& place,
                                     const ArtifactSteps& steps, const DownloadResult& file) {
    if (steps.downloaded) steps.downloaded();
    if (!entry.sha256_url) return Error{"artifact has no sha256_url; refusing to verify"};
    Result<std::string> expected = fetch_published_digest(*entry.sha256_url, place.digest_timeout);
    if (!expected) return expected;
    if (steps.digest_fetched) {
        if (Status done = steps.digest_fetched(expected.value()); !done) return Error{done.error()};
    }
    // The file may lie in a folder that other users can write to: checked
    // and unpacked is only the file that the download created.
    if (Status verified = verify_sha256(file.path, expected.value(), file.identity); !verified) {
        return Error{verified.error()};
    }
    if (steps.verified) {
        if (Status done = steps.verified(); !done) return Error{done.error()};
    }
    if (Status extracted = extract_archive(file.path, place.extract_to, file.identity); !extracted) {
        return Error{extracted.error()};
    }
    return expected;
}

}  // namespace

ArtifactResult fetch_verified_artifact(const ReleaseDownload& entry, const ArtifactPlace& place,
                                       const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                       const ArtifactSteps& steps) {
    std::optional<DownloadResult> left;
    Result<DownloadResult> downloaded =
        download_with_mirror(entry, place.file, sender, repaint, cancel, place.download, left);
    if (!downloaded) return ArtifactFailure{true, downloaded.error(), std::move(left)};
    Result<std::string> expected = Error{""};
    try {
        expected = check_and_unpack(entry, place, steps, downloaded.value());
    } catch (const std::bad_alloc&) {
        // The file goes with the failure that nobody gets to see: an
        // archive as large as the whole product must not stay behind.
        platform::remove_own_file(downloaded.value().path, downloaded.value().identity);
        throw;
    }
    // A later step's failure hands the file back, still held.
    if (!expected) return ArtifactFailure{false, expected.error(), std::move(downloaded).value()};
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
