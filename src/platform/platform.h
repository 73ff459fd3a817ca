#pragma once
// The operating-system seam. Everything the launcher needs of the OS goes
// through these functions; nothing outside src/platform includes an OS header.
// platform_posix.cpp implements them here; a Windows build would put its
// known-folder, process and MoveFileExW calls in a file of its own beside it.
// It may use util/ only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

// The user's roaming application-data folder, or nothing when the system
// cannot name one. On this platform: $XDG_DATA_HOME, else $HOME/.local/share.
// A value that is not valid UTF-8 is passed over like an unset one: the
// settings file could not record paths below it.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The system's temporary folder ($TMPDIR, else /tmp here).
std::filesystem::path temp_dir();

// The current UTC time in 100-nanosecond intervals since 1601-01-01T00:00:00Z,
// the unit of the Windows system clock.
std::uint64_t system_time_100ns_since_1601();

// The running process's id and the absolute path of its executable.
std::uint32_t current_process_id();
std::filesystem::path current_executable_path();

// The arguments the running process was started with, after its program name.
std::vector<std::string> current_process_arguments();

// Creates a folder that only the current user can enter (mode 0700 here). It
// fails when anything already stands at the path, a link included, so the
// folder is known to be the one just made. On failure: the system's error text.
Status create_private_directory(const std::filesystem::path& path);

// Lets the owner run the file (files unpacked from a zip carry no such mode).
Status make_executable(const std::filesystem::path& path);

// Sets the modification time of the symbolic link at `path` itself, never of
// what it names: a link unpacked from an archive keeps the time recorded for
// it. The access time stays. On failure: the system's error text.
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;
Status set_link_modification_time(const std::filesystem::path& path, FileTime time);

// Adds the owner's execute permission to the regular file at `path` when it
// lacks it, and changes nothing else. A symbolic link at `path` is never
// followed (the call then fails with the system's "too many levels of
// symbolic links"); anything but a regular file is left as it is.
Status add_owner_execute_no_follow(const std::filesystem::path& path);

// The entries of the folder `dir`, in the order the system lists them. An
// entry that cannot be read is left out and the listing goes on after it; a
// listing that keeps failing at the same place ends there. Fails only when
// the folder cannot be opened (the system's error text).
Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir);

// Starts `executable` with `arguments` (not including the program path) in
// the launcher's own working folder and environment, with standard input,
// output and error on the null device. The child is not waited for, leaves
// no zombie behind and outlives the launcher. On failure the result is the
// system's error text.
Status start_detached_process(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments);

// True while the process with this id is still running. False when it has
// ended, never existed, or cannot be looked at.
bool process_is_running(std::uint32_t pid);

// Moves `from` over `to`, replacing an existing file whole or not at all.
// Within one file system this is a rename. Across file systems `from` is
// copied, with its mode, to a new file of its own beside `to`, flushed to
// disk and renamed over `to`; `from` is removed afterwards. On failure the
// copy is removed, `to` is left as it was, and the result is the system's
// error text.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces the file at `path` (the file a link there names) with `bytes`,
// whole or not at all, so that a crash or a full disk during the write never
// leaves it empty or cut short: the bytes go to a new file of its own beside
// it, which is flushed to disk and renamed over `path`. The new file keeps
// the mode and owner of the one it replaces (a first file gets 0666 less the
// umask). On failure the new file is removed, the old one is left as it was,
// and the result is the system's error text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The desktop's colour preference, as far as it tells one: the XDG desktop
// portal's colour scheme on the session bus (read once per run, waiting at
// most 100 ms), else GTK_THEME (system_theme.h).
enum class SystemTheme { dark, light, unknown };
SystemTheme system_theme();

// The platform's text for a system error code (errno here).
std::string system_error_text(int code);

// Ends the process at once with `code`, without unwinding other threads.
[[noreturn]] void exit_process(int code);

}  // namespace ostrel::platform
