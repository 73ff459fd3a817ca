#pragma once
// The install job: download a release's Windows snapshot, check its digest,
// extract it beside the instance folder and swap it into place.
// The install module also starts the product (launch_instance.h); it uses
// artifact/, messages/, release/, paths/ and platform/.

#include <chrono>
#include <filesystem>

#include "messages/messages.h"
#include "release/release_info.h"
#include "util/result.h"

namespace ostrel {

struct InstallTimeouts {
    std::chrono::milliseconds archive_read = std::chrono::seconds(300);  // each wait for archive data
    std::chrono::milliseconds digest = std::chrono::seconds(10);         // digest head, then its whole body
};

// Runs on the calling thread and reports only through the channel:
// Downloading, Progress..., then Cancelled or Error, or Installing followed by
// Error or Launch.
void install_snapshot(const WorkerSender& sender, RepaintHandle& repaint, const ReleaseInfo& release,
                      const CancelFlag& cancel, const InstallTimeouts& timeouts = {});

// The text after "Installation failed: " when memory ran out.
inline constexpr const char* kOutOfMemoryText = "Out of memory";

// Lifts everything in a single top folder of `temp_dir`, when that folder is
// all it holds, up into `temp_dir` and removes the emptied folder: the step
// of the install job after the extraction. The memory it needs does not grow
// with the number of entries.
Status flatten_single_top_folder(const std::filesystem::path& temp_dir);

// Puts the backup instance back when a launcher died between moving the
// instance to the backup folder and moving the new one into place, so that
// the product can still start; the swap's record in the instances folder
// tells that state from a backup left behind by a finished swap, which stays
// where it is. Does nothing while another launcher installs.
void restore_interrupted_swap();

// Removes the current user's own snapshot archives from `folder` (the
// temporary folder, where the install job downloads them) that a killed run
// left: only those that no launcher holds (whatever its data folder) and
// that nothing has written to for a minute, and never through a link or
// another user's file.
void remove_leftover_archives(const std::filesystem::path& folder);

// Removes what killed or failed swaps left in the instances folder
// `instances`: records cut short while they were written, once no swap can
// still be writing them, and backups that could not be removed and were set
// aside. Only the current user's own, never through a link.
void remove_leftover_swap_files(const std::filesystem::path& instances);

// The body of the install thread that the window's Update starts.
void install_worker(WorkerSender sender, ReleaseInfo release, RepaintHandlePtr repaint, CancelFlag cancel);

}  // namespace ostrel
