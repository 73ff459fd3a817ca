#pragma once
// The install job: download a release's Windows snapshot, check its digest,
// extract it beside the instance folder and swap it into place.
// The install module also starts the product (launch_instance.h); it uses
// download/, archive/, digest/, messages/, release/, paths/ and platform/.

#include <chrono>
#include <filesystem>

#include "messages/messages.h"
#include "release/release_info.h"

namespace ostrel {

struct InstallTimeouts {
    std::chrono::milliseconds archive_read = std::chrono::seconds(300);  // each wait for archive data
    std::chrono::milliseconds digest = std::chrono::seconds(10);         // digest head, then its whole body
};

// Runs on the calling thread and reports only through the channel:
// Downloading, Progress..., then Cancelled or Error, or Installing followed by
// Error or Launch.
void install_snapshot(const WorkerSender& sender, RepaintHandle& ctx, const ReleaseInfo& release,
                      const CancelFlag& cancel, const InstallTimeouts& timeouts = {});

// Puts the backup instance back when a launcher died between moving the
// instance to the backup folder and moving the new one into place, so that
// the product can still start. Does nothing while another launcher installs.
void restore_interrupted_swap();

// Removes the current user's own snapshot archives from `folder` (the
// temporary folder, where the install job downloads them) that a killed run
// left: only while no launcher installs on this data folder, and never
// through a link or another user's file.
void remove_leftover_archives(const std::filesystem::path& folder);

// The body of the install thread that the window's Update starts.
void install_worker(WorkerSender sender, ReleaseInfo release, RepaintHandlePtr ctx, CancelFlag cancel);

}  // namespace ostrel
