#pragma once
// The launcher's settings record and its file, settings.json in the data
// folder. Uses json/ for the file's text, paths/ for where it lies, and
// platform/ and util/.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Parses settings text (UTF-8) into a Config as settings.json holds it: an
// object (unknown keys skipped, known keys at most once, missing keys at their
// defaults) or an array of at most six values in field order. On failure the
// result is the JSON reader's error text, with " at line L column C" where a
// position is known. A pure function of the text.
Result<Config> parse_config(std::string_view text);

// The pretty-printed text that write_config writes: the six keys in declared
// order, two spaces per level, no line break after the final "}". Fails with
// "path contains invalid UTF-8 characters" for a path that is not UTF-8 (and
// with "string contains invalid UTF-8 characters" for such a text field).
Result<std::string> config_to_text(const Config& config);

// No settings record comes near this size; a larger file is read as one
// that cannot be read, and never held in memory.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads settings.json. Never fails: a missing or unreadable file, one larger
// than kMaxSettingsFileBytes, or anything but a regular file (links
// followed), gives the defaults silently, and so does a read that runs out
// of memory; one that does not parse gives them with a warning line on
// standard error.
Config load_config(const std::filesystem::path& path);

// Writes the whole record, pretty-printed, creating the missing parent
// folders first, each for the user alone.
// The file is replaced whole or not at all: a save that fails or is cut
// short by a crash leaves the previous file as it was. Only when the folder
// refuses a new file beside it is an existing, writable file written in
// place. Either way group and others may not write the saved file. On
// failure: the system's error text.
Status write_config(const Config& config, const std::filesystem::path& path);

// write_config to the settings path of the current data folder.
Status save_config(const Config& config);

}  // namespace ostrel
