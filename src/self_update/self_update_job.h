#pragma once
// The first half of the launcher's replacement of itself: when a release
// names a newer launcher, download and verify it, stage it, record it in the
// settings and start the staged copy, which takes over from there.
// The self-update module also holds that mode (self_update_mode.h); it uses
// artifact/, messages/, settings/, paths/ and platform/.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "messages/messages.h"
#include "release/release_info.h"
#include "settings/settings.h"

namespace ostrel {

// The launcher's own version, compared with a release's launcher version.
inline constexpr const char* kLauncherVersion = "2.1.3";

using VersionTriple = std::array<std::uint32_t, 3>;

// "major.minor.patch", each an optional "+" and ASCII digits within 32 bits;
// nothing for any other text.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

struct LauncherUpdateCandidate {
    std::string version;
    std::filesystem::path current_exe;
    ReleaseDownload artifact;
};

// The temporary folder + "ostrel-launcher-update-{version}-{process id}",
// with a version too long for a file name cut short and followed by a
// digest of it (bounded_file_name, util/text.h).
std::filesystem::path launcher_staging_dir(const LauncherUpdateCandidate& candidate);

// Removes from `folder` (the launcher's own) the current user's write probes
// that killed runs left, once they are a minute old; never through a link or
// another user's file.
void remove_leftover_write_probes(const std::filesystem::path& folder);

// Removes a folder tree, ignoring every failure; only a folder of the
// current user's own goes (platform::remove_own_tree), a link or another
// user's folder at the path stays.
void remove_dir_all_quiet(const std::filesystem::path& path);

struct SelfUpdateOptions {
    std::chrono::milliseconds artifact_read = std::chrono::seconds(300);  // each wait for artifact data
    std::chrono::milliseconds digest = std::chrono::seconds(10);          // digest head, then its whole body
    // The launcher to replace; the running executable when not given.
    std::optional<std::filesystem::path> executable;
};

// Returns when there is nothing to do, or after posting LauncherUpdateFailed.
// On success it starts the staged copy and ends the process with exit code 0.
void try_self_update(const ReleaseInfo& release, const CancelFlag& cancel, const Config& config,
                     const WorkerSender& sender, RepaintHandle& repaint, const SelfUpdateOptions& options = {});

}  // namespace ostrel
