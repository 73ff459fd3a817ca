#include "self_update/self_update_mode.h"

#include <cstdio>
#include <optional>
#include <thread>

#include "paths/paths.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "settings/settings.h"

namespace ostrel {

void wait_for_parent(std::uint32_t parent, const ParentWait& wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait.timeout;
    while (std::chrono::steady_clock::now() < deadline && platform::process_is_running(parent)) {
        std::this_thread::sleep_for(wait.poll_interval);
    }
}

Status relaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    Status started = platform::start_detached_process(executable, arguments);
    if (!started) return Error{"Failed to relaunch " + executable.string() + ": " + started.error()};
    return {};
}

namespace {

// The whole mode; gives the process's exit code.
int perform_self_update(const std::string& target, const std::filesystem::path& staging,
                        std::uint32_t parent, const std::vector<std::string>& relaunch_arguments) {
    const std::filesystem::path staged_exe = staging / kStagedExecutable;
    const std::filesystem::path config_path = settings_path();

    wait_for_parent(parent, ParentWait{});

    Config config = load_config(config_path);
    std::optional<PendingLauncherUpdate> pending = std::move(config.pending_launcher_update);
    config.pending_launcher_update.reset();

    std::optional<std::string> error;
    // Only the file this process runs as, which the old launcher checked and
    // started, may become the launcher: not whatever another user could
    // have put at its name since.
    if (Status replaced = platform::replace_file_with_running_program(staged_exe, target); !replaced) {
        error = "Failed to replace " + target + " with " + staged_exe.string() + ": " + replaced.error();
        // No replacement is retried here; the next normal start re-checks the
        // staged file named by the record.
        config.pending_launcher_update = std::move(pending);
    }
    if (Status saved = write_config(config, config_path); !saved) {
        error = "Failed to save pending-update flag to " + config_path.string() + ": " + saved.error();
    }
    if (error) {
        std::fprintf(stderr, "self-update failed: %s\n", error->c_str());
        return 1;
    }
    if (Status relaunched = relaunch(target, relaunch_arguments); !relaunched) {
        std::fprintf(stderr, "self-update: %s\n", relaunched.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

void run_self_update(const std::string& target, const std::filesystem::path& staging, std::uint32_t parent,
                     const std::vector<std::string>& relaunch_arguments) {
    platform::exit_process(perform_self_update(target, staging, parent, relaunch_arguments));
}

}  // namespace ostrel
