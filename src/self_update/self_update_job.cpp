#include "self_update/self_update_job.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "archive/archive.h"
#include "digest/verify_sha256.h"
#include "download/release_fetch.h"
#include "messages/post_to_gui.h"
#include "platform/leftovers.h"
#include "platform/platform.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArtifactName = "Launcher (Windows .zip)";
constexpr const char* kStagedExecutable = "extract/ostrel-launcher-win64.exe";

bool is_newer_than_this_launcher(const std::string& version) {
    auto own = parse_version_triple(kLauncherVersion);
    auto offered = parse_version_triple(version);
    return own && offered && *offered > *own;
}

// The write probe's name: this prefix and a process id in decimal.
constexpr std::string_view kWriteProbePrefix = "ostrel-launcher-writetest-";

bool is_write_probe_name(std::string_view name) {
    if (!name.starts_with(kWriteProbePrefix) || name.size() == kWriteProbePrefix.size()) return false;
    return std::all_of(name.begin() + kWriteProbePrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only a launcher that can replace its own file tries to: write and delete a
// probe beside the executable.
bool can_write_beside(const fs::path& executable) {
    std::error_code error;
    if (!fs::is_regular_file(executable, error) || !executable.has_parent_path()) return false;
    remove_leftover_write_probes(executable.parent_path());
    const fs::path probe =
        executable.parent_path() / (std::string(kWriteProbePrefix) + std::to_string(platform::current_process_id()));
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out || !(out << '1') || !out.flush()) return false;
    }
    return fs::remove(probe, error) && !error;
}

std::string artifact_suffix(const std::string& name) {
    const std::string lower = unicode_lower(name);
    if (lower.find(".tar.gz") != std::string::npos || lower.find(".tgz") != std::string::npos) return ".tar.gz";
    if (lower.find(".appimage") != std::string::npos) return ".AppImage";
    if (lower.find(".zip") != std::string::npos) return ".zip";
    return ".bin";
}

// Steps after the staging folder exists; a failure here removes the folder.
Result<std::string> stage_artifact(const LauncherUpdateCandidate& candidate, const fs::path& staging,
                                   const CancelFlag& cancel, const WorkerSender& sender, RepaintHandle& ctx,
                                   const SelfUpdateOptions& options) {
    const fs::path artifact = staging / ("artifact" + artifact_suffix(candidate.artifact.name));
    DownloadOptions download_options;
    download_options.timeout = options.artifact_read;
    Result<DownloadResult> downloaded =
        download_with_mirror(candidate.artifact, artifact, sender, ctx, cancel, download_options);
    if (!downloaded) return Error{downloaded.error()};
    // Checked and unpacked is only the file the download created.
    const platform::FileIdentity created = downloaded.value().identity;
    Result<std::string> expected = fetch_published_digest(*candidate.artifact.sha256_url, options.digest);
    if (!expected) return expected;
    {
        std::ofstream out(staging / "artifact.sha256", std::ios::binary | std::ios::trunc);
        if (!out || !(out << expected.value()) || !out.flush()) {
            return Error{"Failed to write artifact.sha256: " + platform::system_error_text(errno)};
        }
    }
    if (Status verified = verify_sha256(artifact, expected.value(), created); !verified) return Error{verified.error()};
    if (Status extracted = extract_archive(artifact, staging / "extract", created); !extracted) {
        return Error{extracted.error()};
    }
    return expected;
}

}  // namespace

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
    VersionTriple triple{};
    for (size_t part = 0; part < 3; ++part) {
        const size_t dot = text.find('.');
        const bool last = part == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto number = parse_u32(text.substr(0, dot));
        if (!number) return std::nullopt;
        triple[part] = *number;
        text = last ? std::string_view() : text.substr(dot + 1);
    }
    return triple;
}

fs::path launcher_staging_dir(const LauncherUpdateCandidate& candidate) {
    return platform::temp_dir() /
           ("ostrel-launcher-update-" + candidate.version + "-" + std::to_string(platform::current_process_id()));
}

void remove_leftover_write_probes(const fs::path& folder) {
    platform::remove_own_leftovers(folder, is_write_probe_name, platform::kLeftoverAge);
}

void remove_dir_all_quiet(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void try_self_update(const ReleaseInfo& release, const CancelFlag& cancel, const Config& config,
                     const WorkerSender& sender, RepaintHandle& ctx, const SelfUpdateOptions& options) {
    const fs::path current_exe = options.executable.value_or(platform::current_executable_path());
    if (!release.launcher_version || !is_newer_than_this_launcher(*release.launcher_version)) return;
    auto entry = std::find_if(release.downloads.begin(), release.downloads.end(),
                              [](const ReleaseDownload& d) { return d.name == kArtifactName; });
    if (entry == release.downloads.end() || !entry->sha256_url) return;
    if (!can_write_beside(current_exe)) return;
    const LauncherUpdateCandidate candidate{*release.launcher_version, current_exe, *entry};

    post_to_gui(sender, ctx, msg::UpdatingLauncher{candidate.version});
    const auto fail = [&](const std::string& message) {
        post_to_gui(sender, ctx, msg::LauncherUpdateFailed{"Launcher update failed: " + message});
    };

    // The temporary folder may be shared with other users: the staging folder
    // is made anew, private, and never through a link someone left there, so
    // the file that is verified is the file that runs.
    const fs::path staging = launcher_staging_dir(candidate);
    remove_dir_all_quiet(staging);
    std::error_code error;
    fs::create_directories(staging.parent_path(), error);
    if (Status created = platform::create_private_directory(staging); !created) {
        fail("Failed to create staging directory " + staging.string() + ": " + created.error());
        return;
    }
    Result<std::string> digest = stage_artifact(candidate, staging, cancel, sender, ctx, options);
    if (!digest) {
        remove_dir_all_quiet(staging);
        fail(digest.error());
        return;
    }

    const fs::path staged_exe = staging / kStagedExecutable;
    Config with_pending = config;
    with_pending.pending_launcher_update =
        PendingLauncherUpdate{candidate.version, staged_exe, unicode_lower(digest.value())};
    (void)save_config(with_pending);

    // Zip entries carry no mode that says the staged launcher may run.
    (void)platform::make_executable(staged_exe);
    std::vector<std::string> arguments = {"--self-update", "--target", candidate.current_exe.string(),
                                          "--staging", staging.string(), "--parent",
                                          std::to_string(platform::current_process_id()), "--relaunch"};
    for (std::string& argument : platform::current_process_arguments()) arguments.push_back(std::move(argument));
    if (Status started = platform::start_detached_process(staged_exe, arguments); !started) {
        post_to_gui(sender, ctx, msg::LauncherUpdateFailed{"Failed to start launcher update: " + started.error()});
        return;
    }
    platform::exit_process(0);
}

}  // namespace ostrel
