#pragma once
// What the launcher window shows. The per-frame update moves it from value to
// value; the status card draws one screen for each. Plain values: a copy is a
// deep, independent copy.

#include <string>
#include <variant>

#include "messages/messages.h"
#include "release/release_info.h"

namespace ostrel::gui {

namespace state {
struct Checking { bool operator==(const Checking&) const = default; };
struct Downloading { std::string version; DownloadProgress progress; bool operator==(const Downloading&) const = default; };
struct Installing { std::string version; bool operator==(const Installing&) const = default; };
struct Launching { std::string version; bool operator==(const Launching&) const = default; };
struct Offline { std::string version; bool operator==(const Offline&) const = default; };
struct Error { std::string message; bool operator==(const Error&) const = default; };
struct UpToDate { std::string version; bool operator==(const UpToDate&) const = default; };
struct UpdatingLauncher { std::string version; DownloadProgress progress; bool operator==(const UpdatingLauncher&) const = default; };
struct LauncherUpdateFailed { std::string message; bool operator==(const LauncherUpdateFailed&) const = default; };
struct UpdateAvailable {
    ReleaseInfo release;
    std::string current_version;  // empty when no installed version is recorded
    bool operator==(const UpdateAvailable&) const = default;
};
}  // namespace state

using AppState = std::variant<state::Checking, state::Downloading, state::Installing, state::Launching,
                              state::Offline, state::Error, state::UpToDate, state::UpdatingLauncher,
                              state::LauncherUpdateFailed, state::UpdateAvailable>;

}  // namespace ostrel::gui
