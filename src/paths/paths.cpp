/*
 * Builds the launcher's per-user paths under one data folder, checks or makes the folders in it so
 * that no other user controls them, and formats UTC time stamps. Every path comes from data_dir(),
 * so each call asks the platform for the known folder again. check_data_folders only reads the
 * verdicts of platform::control_of. ensure_private_folder and make_private_folder create folders
 * through platform::make_controlled_folders. format_utc_timestamp turns 100-nanosecond intervals
 * since 1601 into calendar text.
 */
#include "paths/paths.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/private_folder.h"

namespace ostrel {

std::filesystem::path data_dir() {
    // With no roaming folder, the data folder is relative to the working directory.
    std::filesystem::path base = platform::roaming_app_data_dir().value_or(".");
    return base / "OstrelLauncher";
}

std::filesystem::path settings_path() { return data_dir() / "settings.json"; }

std::filesystem::path snapshot_dir() { return data_dir() / "instances" / "snapshot"; }

bool snapshot_installed() {
    // The error_code overload turns a failed look into false instead of an exception.
    std::error_code error;
    return std::filesystem::is_directory(snapshot_dir(), error);
}

std::filesystem::path private_temp_dir() { return data_dir() / "temp"; }

bool temp_dir_is_trusted() {
    return platform::control_of(platform::temp_dir(), platform::PathUse::folder_for_entries).verdict ==
           platform::PathControl::Verdict::controlled;
}

std::string data_folder_not_private_text(const std::filesystem::path& folder) {
    return "Data folder " + folder.string() + " is not private to this user";
}

Status check_data_folders() {
    const std::filesystem::path data = data_dir();
    const std::filesystem::path instances = data / "instances";
    // The same folders that the launcher later makes, listed here so that a planted one is caught
    // before any is used.
    for (const std::filesystem::path& folder : {data, instances, snapshot_dir(), instances / "snapshot-temp",
                                                instances / "snapshot-old", private_temp_dir()}) {
        // A folder not made yet is judged when the launcher makes it.
        const platform::PathControl control = platform::control_of(folder, platform::PathUse::private_entry);
        // Only a foreign verdict fails; a missing or unmade folder passes.
        if (control.verdict == platform::PathControl::Verdict::foreign) {
            return Error{data_folder_not_private_text(control.entry)};
        }
    }
    return {};
}

Status ensure_private_folder(const std::filesystem::path& folder) {
    const std::filesystem::path data = data_dir();
    std::vector<std::filesystem::path> chain;  // from `folder` up to the data folder
    // Example: data /d and folder /d/instances/snapshot give the chain /d/instances/snapshot,
    // /d/instances, then /d. A folder outside the data folder climbs to the root, whose parent is
    // itself.
    for (std::filesystem::path at = folder; at != data; at = at.parent_path()) {
        // Without this check, that climb would loop forever.
        if (!at.has_relative_path()) return Error{data_folder_not_private_text(folder)};  // not below the data folder
        chain.push_back(at);
    }
    chain.push_back(data);
    // From the data folder down, each folder must be the user's alone; the
    // walk to the data folder makes its parents too.
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if (Status made = make_private_folder(*at); !made) return made;
    }
    return {};
}

Status make_private_folder(const std::filesystem::path& folder) {
    const platform::PathControl made = platform::make_controlled_folders(folder, platform::PathUse::private_entry);
    switch (made.verdict) {
        case platform::PathControl::Verdict::controlled:
            return {};
        case platform::PathControl::Verdict::foreign:
            return Error{data_folder_not_private_text(made.entry)};
        case platform::PathControl::Verdict::missing:  // never, when folders are made
        case platform::PathControl::Verdict::not_made:
            break;
    }
    // Reached for missing and not_made, the only verdicts that break out of the switch.
    return Error{"Failed to create directory " + made.entry.string() + ": " + made.error};
}

std::string utc_timestamp_now() { return format_utc_timestamp(platform::system_time_100ns_since_1601()); }

std::string format_utc_timestamp(std::uint64_t intervals_since_1601) {
    // The span between the 1601 and 1970 epochs, in 100-nanosecond intervals; earlier times clamp
    // to 1970-01-01T00:00:00Z.
    constexpr std::uint64_t kIntervalsFrom1601To1970 = 116444736000000000ULL;
    std::uint64_t seconds = intervals_since_1601 < kIntervalsFrom1601To1970
                                ? 0
                                : (intervals_since_1601 - kIntervalsFrom1601To1970) / 10'000'000ULL;
    std::uint64_t days = seconds / 86400;
    std::uint64_t second_of_day = seconds % 86400;

    auto is_leap = [](std::uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
    std::uint64_t year = 1970;
    // Example: 31536000 seconds gives 365 days; 1970 has 365 days, so the result is 1971, day 0,
    // which prints as 1971-01-01.
    while (days >= (is_leap(year) ? 366u : 365u)) {
        days -= is_leap(year) ? 366 : 365;
        ++year;
    }
    const unsigned month_lengths[12] = {31, is_leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned month = 0;
    // The month < 11 bound leaves December with whatever days remain.
    while (month < 11 && days >= month_lengths[month]) {
        days -= month_lengths[month];
        ++month;
    }

    char text[48];
    // Month and day are counted from zero above, hence the +1.
    std::snprintf(text, sizeof text, "%04llu-%02u-%02lluT%02llu:%02llu:%02lluZ",
                  static_cast<unsigned long long>(year), month + 1,
                  static_cast<unsigned long long>(days + 1),
                  static_cast<unsigned long long>(second_of_day / 3600),
                  static_cast<unsigned long long>(second_of_day % 3600 / 60),
                  static_cast<unsigned long long>(second_of_day % 60));
    return text;
}

}  // namespace ostrel
