#pragma once
// The launcher's settings record and its file, settings.json in the data folder.

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace ostrel {

// The release service the launcher asks when settings.json names no other.
inline constexpr const char* kDefaultApiBaseUrl = "https://releases.ostrel.org";

struct PendingLauncherUpdate {
    std::string version;
    std::filesystem::path staged_path;
    std::string sha256;

    bool operator==(const PendingLauncherUpdate&) const = default;
};

struct Config {
    std::string api_base_url = kDefaultApiBaseUrl;
    std::optional<std::string> installed_version;
    std::optional<std::filesystem::path> installed_path;
    std::optional<std::string> last_checked;
    std::optional<PendingLauncherUpdate> pending_launcher_update;
    bool auto_update = true;

    bool operator==(const Config&) const = default;
};

// Reads settings.json. Never fails: a missing or unreadable file gives the
// defaults silently, one that does not parse gives them with a warning line
// on standard error.
Config load_config(const std::filesystem::path& path);

// Writes the whole record, pretty-printed, creating the parent folders first.
Status write_config(const Config& config, const std::filesystem::path& path);

// write_config to the settings path of the current data folder.
Status save_config(const Config& config);

}  // namespace ostrel
