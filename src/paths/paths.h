#pragma once
// Where the launcher keeps its per-user state, and the UTC time stamp it
// records. Each call computes its answer anew from the disk and the clock.
// Uses platform/ for the known folder and the clock.

#include <cstdint>
#include <filesystem>
#include <string>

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

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_timestamp_now();

// The same text for a time in 100-nanosecond intervals since 1601-01-01 UTC.
std::string format_utc_timestamp(std::uint64_t intervals_since_1601);

}  // namespace ostrel
