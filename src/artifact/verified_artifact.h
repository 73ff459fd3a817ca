#pragma once
// fetch_verified_artifact: what the install job and the launcher's
// self-update both do with a release download. Fetch the file with one
// mirror retry, fetch its published SHA-256 digest, check the file against it
// and unpack it; each job puts its own steps in between. The artifact module
// uses download/, archive/, digest/, messages/, release/, http/, platform/
// and util/.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "download/download.h"
#include "messages/messages.h"
#include "release/release_info.h"
#include "util/result.h"

namespace ostrel {

// Where the artifact goes and how long its waits may take.
struct ArtifactPlace {
    std::filesystem::path file;        // the download's destination
    std::filesystem::path extract_to;  // the folder that the checked file is unpacked into
    DownloadOptions download;
    // The digest's response head, and then its whole body.
    std::chrono::milliseconds digest_timeout = std::chrono::seconds(10);
};

// A job's own steps between the shared ones; an empty one is skipped. A
// failed step ends the fetch with its text.
struct ArtifactSteps {
    // The download succeeded; the digest is fetched next.
    std::function<void()> downloaded;
    // The published digest arrived, trimmed; the file is checked next.
    std::function<Status(const std::string& expected_digest)> digest_fetched;
    // The file matched the digest; it is unpacked next.
    std::function<Status()> verified;
};

struct VerifiedArtifact {
    DownloadResult file;
    std::string digest;  // the expected digest text as published, trimmed
};

struct ArtifactFailure {
    // The download failed (after the mirror, if any) and nothing after it
    // ran; otherwise a later step failed.
    bool in_download = false;
    std::string message;
    // The file the download created and left, still held: the whole one
    // when a later step failed, the partial one when its body broke off.
    // Whoever removes it removes that very file (remove_own_file with its
    // identity), never what stands at the name.
    std::optional<DownloadResult> file;
};

using ArtifactResult = std::variant<VerifiedArtifact, ArtifactFailure>;

// In order: downloads `entry.url` into `place.file` with Progress messages;
// when that fails and the entry names a mirror, says so on standard error and
// downloads the mirror once into the same file (the failure is the last
// attempt's). Then steps.downloaded; fetches the digest at the entry's
// sha256_url ("artifact has no sha256_url; refusing to verify" without one);
// steps.digest_fetched; checks the file against the digest; steps.verified;
// and extracts it into `place.extract_to`. The check and
// the extraction read only the file that the download created. Nothing is
// removed on failure but the first attempt's partial file before the mirror
// is tried: what is left is the job's to clean up (ArtifactFailure::file).
// Out of memory after the download (std::bad_alloc, passed on) removes the
// file the download created.
ArtifactResult fetch_verified_artifact(const ReleaseDownload& entry, const ArtifactPlace& place,
                                       const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                       const ArtifactSteps& steps = {});

// GETs the digest text at `url` and trims white space at both ends; the
// time-out bounds the response head and then the whole body, which may hold
// at most http::kMaxWholeBodyBytes.
Result<std::string> fetch_published_digest(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace ostrel
