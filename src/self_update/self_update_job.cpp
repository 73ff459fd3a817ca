#include "self_update/self_update_job.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <variant>

#include "artifact/verified_artifact.h"
#include "messages/post_to_gui.h"
#include "paths/paths.h"
#include "platform/file.h"
#include "platform/leftovers.h"
#include "platform/platform.h"
#include "self_update/self_update_mode.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArtifactName = "Launcher (Windows .zip)";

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
// probe beside the executable. The probe is a new file of its own: the name
// may lie in a folder that others can write to, and whatever stands there (a
// link, a FIFO, another user's file) is neither followed nor opened, and
// counts as a folder the launcher cannot write to.
bool can_write_beside(const fs::path& executable) {
    std::error_code error;
    if (!fs::is_regular_file(executable, error) || !executable.has_parent_path()) return false;
    remove_leftover_write_probes(executable.parent_path());
    const fs::path probe =
        executable.parent_path() / (std::string(kWriteProbePrefix) + std::to_string(platform::current_process_id()));
    {
        Result<platform::OutputFile> out = platform::OutputFile::create_new(probe);
        if (!out) return false;
        if (!out.value().write_all("1", 1) || !out.value().close()) {
            platform::remove_own_file(probe);
            return false;
        }
    }
    return fs::remove(probe, error) && !error;
}

// Writes `bytes` into a new file at `path`; on failure the system's error
// text.
Status write_new_file(const fs::path& path, const std::string& bytes) {
    Result<platform::OutputFile> out = platform::OutputFile::create_new(path);
    if (!out) return Error{out.error()};
    if (Status written = out.value().write_all(bytes.data(), bytes.size()); !written) return written;
    return out.value().close();
}

std::string artifact_suffix(const std::string& name) {
    const std::string lower = unicode_lower(name);
    if (lower.find(".tar.gz") != std::string::npos || lower.find(".tgz") != std::string::npos) return ".tar.gz";
    if (lower.find(".appimage") != std::string::npos) return ".AppImage";
    if (lower.find(".zip") != std::string::npos) return ".zip";
    return ".bin";
}

struct StagedLauncher {
    std::string digest;  // the expected digest text, as published
    // The staged executable as extraction left it; started is only that file.
    Result<platform::FileIdentity> executable;
};

// Steps after the staging folder exists; a failure here removes the folder.
// Every file in it is created anew, never through an entry someone else put
// at its name.
Result<StagedLauncher> stage_artifact(const LauncherUpdateCandidate& candidate, const fs::path& staging,
                                      const CancelFlag& cancel, const WorkerSender& sender, RepaintHandle& repaint,
                                      const SelfUpdateOptions& options) {
    ArtifactPlace place{staging / ("artifact" + artifact_suffix(candidate.artifact.name)), staging / "extract", {},
                        options.digest};
    place.download.timeout = options.artifact_read;
    ArtifactSteps steps;
    steps.digest_fetched = [&](const std::string& expected) -> Status {
        if (Status written = write_new_file(staging / "artifact.sha256", expected); !written) {
            return Error{"Failed to write artifact.sha256: " + written.error()};
        }
        return {};
    };
    ArtifactResult fetched = fetch_verified_artifact(candidate.artifact, place, sender, repaint, cancel, steps);
    if (const ArtifactFailure* failure = std::get_if<ArtifactFailure>(&fetched)) return Error{failure->message};
    return StagedLauncher{std::get<VerifiedArtifact>(fetched).digest,
                          platform::own_file_identity(staging / kStagedExecutable)};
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
    // Where another user could rename the staging folder aside and put one
    // of theirs at its name, it goes to the user's private folder instead.
    const fs::path base = temp_dir_is_trusted() ? platform::temp_dir() : private_temp_dir();
    // The process id stays whole: it keeps two launchers' folders apart.
    return base / bounded_file_name("ostrel-launcher-update-", candidate.version,
                                    "-" + std::to_string(platform::current_process_id()));
}

void remove_leftover_write_probes(const fs::path& folder) {
    platform::remove_own_leftovers(folder, is_write_probe_name, platform::kLeftoverAge);
}

void remove_dir_all_quiet(const fs::path& path) {
    // The staging folder lies in a folder that other users may share: a
    // link or another user's folder at its name stays as it is.
    (void)platform::remove_own_tree(path.parent_path(), path.filename());
}

void try_self_update(const ReleaseInfo& release, const CancelFlag& cancel, const Config& config,
                     const WorkerSender& sender, RepaintHandle& repaint, const SelfUpdateOptions& options) {
    const fs::path current_exe = options.executable.value_or(platform::current_executable_path());
    if (!release.launcher_version || !is_newer_than_this_launcher(*release.launcher_version)) return;
    auto entry = std::find_if(release.downloads.begin(), release.downloads.end(),
                              [](const ReleaseDownload& d) { return d.name == kArtifactName; });
    if (entry == release.downloads.end() || !entry->sha256_url) return;
    if (!can_write_beside(current_exe)) return;
    const LauncherUpdateCandidate candidate{*release.launcher_version, current_exe, *entry};

    post_to_gui(sender, repaint, msg::UpdatingLauncher{candidate.version});
    const auto fail = [&](const std::string& message) {
        post_to_gui(sender, repaint, msg::LauncherUpdateFailed{"Launcher update failed: " + message});
    };

    // The temporary folder may be shared with other users: the staging folder
    // is made anew, private, and never through a link someone left there, so
    // the file that is verified is the file that runs.
    const fs::path staging = launcher_staging_dir(candidate);
    if (staging.parent_path() == private_temp_dir()) {
        // Nothing is removed or made in a folder that is not the user's alone.
        if (Status ready = ensure_private_folder(staging.parent_path()); !ready) {
            fail(ready.error());
            return;
        }
    }
    remove_dir_all_quiet(staging);
    if (Status created = platform::create_private_directory(staging); !created) {
        fail("Failed to create staging directory " + staging.string() + ": " + created.error());
        return;
    }
    Result<StagedLauncher> staged = stage_artifact(candidate, staging, cancel, sender, repaint, options);
    if (!staged) {
        remove_dir_all_quiet(staging);
        fail(staged.error());
        return;
    }

    const fs::path staged_exe = staging / kStagedExecutable;
    Config with_pending = config;
    with_pending.pending_launcher_update =
        PendingLauncherUpdate{candidate.version, staged_exe, unicode_lower(staged.value().digest)};
    (void)save_config(with_pending);

    // Zip entries carry no mode that says the staged launcher may run.
    (void)platform::set_file_mode(staged_exe, 0755);
    std::vector<std::string> arguments = {"--self-update", "--target", candidate.current_exe.string(),
                                          "--staging", staging.string(), "--parent",
                                          std::to_string(platform::current_process_id()), "--relaunch"};
    for (std::string& argument : platform::current_process_arguments()) arguments.push_back(std::move(argument));
    const Result<platform::FileIdentity>& identity = staged.value().executable;
    Status started = identity ? platform::start_detached_own_file(staged_exe, identity.value(), arguments)
                              : Status(Error{identity.error()});
    if (!started) {
        post_to_gui(sender, repaint, msg::LauncherUpdateFailed{"Failed to start launcher update: " + started.error()});
        return;
    }
    platform::exit_process(0);
}

}  // namespace ostrel
