#pragma once
// The second half of the launcher's replacement of itself: the staged copy,
// started with --self-update, waits for the old launcher to end, moves itself
// over the old executable and starts it again with the old arguments.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel {

// The staged launcher within its staging folder: where the self-update job
// unpacks it and where this mode moves it from.
inline constexpr const char* kStagedExecutable = "extract/ostrel-launcher-win64.exe";

struct ParentWait {
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration poll_interval = std::chrono::milliseconds(200);
};

// Returns when the process `parent` has ended, cannot be looked at, or the
// timeout has passed, whichever comes first. The first check runs at once.
void wait_for_parent(std::uint32_t parent, const ParentWait& wait);

// Starts `executable` with `arguments`, detached, with null standard streams.
Status relaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Runs the whole mode and ends the process with its exit code: 0 after a
// replaced, saved and relaunched launcher, 1 after any failure (with one
// line on standard error).
[[noreturn]] void run_self_update(const std::string& target, const std::filesystem::path& staging,
                                  std::uint32_t parent, const std::vector<std::string>& relaunch_arguments);

}  // namespace ostrel
