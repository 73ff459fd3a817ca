#pragma once
// Where the launcher keeps its per-user state, and the UTC time stamp it
// records. Each call computes its answer anew from the disk and the clock.
// Uses platform/ for the known folder and the clock.

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace ostrel {

// The roaming application-data folder + "OstrelLauncher", or ./OstrelLauncher
// when the system names no such folder.
std::filesystem::path data_dir();

// data_dir() + "settings.json".
std::filesystem::path settings_path();

// data_dir() + instances/snapshot: the installed product.
std::filesystem::path snapshot_dir();

// True when snapshot_dir() is a folder (links followed); every error is false.
bool snapshot_installed();

// data_dir() + "temp": the user's own folder for the downloads that the
// launcher runs or trusts (the snapshot archive, the launcher's staging
// folder) when the system's temporary folder will not do for them.
std::filesystem::path private_temp_dir();

// True when the system's temporary folder may hold files that the launcher
// runs or trusts: the user controls it (platform::control_of, private_folder.h:
// no other user can remove or rename its entries, nor anything on the way to
// it). A missing one does not qualify.
bool temp_dir_is_trusted();

// "Data folder {} is not private to this user", naming `folder`.
std::string data_folder_not_private_text(const std::filesystem::path& folder);

// Checks the data folder and the folders the launcher uses in it (instances,
// the instance folder, its temporary and backup folders, private_temp_dir),
// those that exist, with platform::control_of: each must be the user's own
// and writable by no one else, reached through folders and links that no
// other user can change, or another user may have put there what the
// launcher would start. The error names the first entry that fails.
Status check_data_folders();

// Makes `folder`, the data folder or a folder below it, ready for the
// launcher's own files: every missing folder on the way is made for the user
// alone (platform::make_controlled_folders), and each from the data folder
// down must be the user's alone, as check_data_folders asks.
// Errors: "Failed to create directory {}: {}" (folder, system error text) or
// "Data folder {} is not private to this user" (naming the entry).
Status ensure_private_folder(const std::filesystem::path& folder);

// Makes `folder` and every missing folder on the way to it, for the user
// alone (platform::make_controlled_folders), and checks that `folder` is the
// user's alone, reached through folders and links no other user can change.
// Errors as ensure_private_folder's.
Status make_private_folder(const std::filesystem::path& folder);

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_timestamp_now();

// The same text for a time in 100-nanosecond intervals since 1601-01-01 UTC.
std::string format_utc_timestamp(std::uint64_t intervals_since_1601);

}  // namespace ostrel
