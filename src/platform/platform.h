#pragma once
// The operating-system seam. Everything the launcher needs of the OS goes
// through these functions; nothing outside src/platform includes an OS header.
// platform_posix.cpp implements them here; a Windows build would put its
// known-folder, process and MoveFileExW calls in a file of its own beside it.
// It may use util/ only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

// Creates a folder that only the current user can enter (mode 0700 here,
// whatever the umask). It fails when anything already stands at the path, a
// link included, so the folder is known to be the one just made. On failure:
// the system's error text.
Status create_private_directory(const std::filesystem::path& path);

// Creates `path` and every missing folder above it, each for the current
// user alone (mode 0700 here, whatever the umask); folders that exist, and
// links to folders, are left as they are. For folders inside one that only
// the user controls (an unpacked archive, a staging folder): elsewhere
// make_controlled_folders (private_folder.h) judges what it makes. On
// failure: the system's error text.
Status create_private_directories(const std::filesystem::path& path);

// Adds `execute_bits` (of the owner's, group's and others' execute bits,
// octal 100, 010 and 001) to the mode of the regular file at `path`, and
// changes nothing else: a program unpacked without them could not be
// started. A symbolic link at `path` is never followed (the call then fails
// with the system's "too many levels of symbolic links"); anything but a
// regular file is left as it is. On failure: the system's error text.
inline constexpr std::uint32_t kOwnerExecute = 0100;
Status make_executable(const std::filesystem::path& path, std::uint32_t execute_bits = kOwnerExecute);

// Sets the permission bits of the regular file at `path` to `mode` (of octal
// 0777), exactly and whatever the umask, with group and others' write always
// taken away: what the launcher unpacks and stages is its user's alone to
// change. Links and other entries as make_executable. On failure: the
// system's error text.
Status set_file_mode(const std::filesystem::path& path, std::uint32_t mode);

// Sets the modification time of the symbolic link at `path` itself, never of
// what it names: a link unpacked from an archive keeps the time recorded for
// it. The access time stays. On failure: the system's error text.
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;
Status set_link_modification_time(const std::filesystem::path& path, FileTime time);

// The entries of the folder `dir`, in the order the system lists them. An
// entry that cannot be read is left out and the listing goes on after it; a
// listing that keeps failing at the same place ends there. Fails only when
// the folder cannot be opened (the system's error text).
Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir);

// The same listing one entry at a time, holding one entry's path whatever
// the folder's size. Entries added or removed while it reads may or may not
// be listed. Closed with its owner.
class DirectoryReader {
public:
    static Result<DirectoryReader> open(const std::filesystem::path& dir);
    // The next entry's path (the folder joined with its name), or nothing at
    // the end of the listing.
    std::optional<std::filesystem::path> next();

    DirectoryReader(DirectoryReader&& other) noexcept;
    DirectoryReader& operator=(DirectoryReader&& other) noexcept;
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    ~DirectoryReader();

private:
    DirectoryReader(void* stream, std::filesystem::path dir) : stream_(stream), dir_(std::move(dir)) {}
    void* stream_ = nullptr;
    std::filesystem::path dir_;
};

// Waits until the folder's own entries (the names in it, renames into and
// out of it included) are on disk, so that they outlast a power loss. On
// failure: the system's error text.
Status flush_directory(const std::filesystem::path& dir);

// Waits until everything written to the file system that holds `path` is on
// disk: every file's content and every folder's entries. One call instead of
// one flush per file when many files were just written. On failure: the
// system's error text.
Status flush_file_system(const std::filesystem::path& path);

// Starts `executable` with `arguments` (not including the program path) in
// the launcher's own working folder and environment, with standard input,
// output and error on the null device and no other descriptor of the
// launcher's, whether it opened or inherited it. The child is not waited
// for, leaves no zombie behind and outlives the launcher. On failure the
// result is the system's error text; a folder at `executable` gives the
// system's text for "is a directory".
Status start_detached_process(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments);

// True while the process with this id is still running. False when it has
// ended, never existed, or cannot be looked at.
bool process_is_running(std::uint32_t pid);

// Moves `from` over `to`, replacing an existing file whole or not at all,
// and so that a power loss afterwards finds the new file whole at `to`: its
// content is flushed to disk before it takes the name, and the folder of
// `to` after. Within one file system this is a rename. Across file systems
// `from` is copied, with its mode, to a new file of its own beside `to`,
// flushed and renamed over `to`; `from` is removed afterwards. On failure the
// copy is removed, `to` is left as it was, and the result is the system's
// error text.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames what stands at `path` (a link itself, never what it names) to a
// new name beside it that nothing held, of the form of new_file_name_beside
// (leftovers.h): for a folder the launcher could not remove, so that its
// name is free again. Gives the new path; on failure the system's error
// text.
Result<std::filesystem::path> rename_aside(const std::filesystem::path& path);

// What write_file_atomically does when the folder refuses the new file
// beside `path` (no permission to make entries there): fail, or write the
// existing file itself in place, emptying it first and flushing it after,
// which a crash during the write may leave empty or cut short.
enum class WhenFolderRefuses { fail, write_in_place };

// Replaces the file at `path` (the file a link there names) with `bytes`,
// whole or not at all, so that a crash or a full disk during the write never
// leaves it empty or cut short: the bytes go to a new file of its own beside
// it, which is flushed to disk and renamed over `path`. The new file keeps
// the mode and owner of the one it replaces, except that group and others
// may never write it (a first file gets 0644 less the umask, but always
// with the owner's read and write, whatever the umask). On failure the new
// file is removed, the old one is left as it was, and the result is the
// system's error text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             WhenFolderRefuses when_refused = WhenFolderRefuses::fail);

// The desktop's colour preference, as far as it tells one, followed for as
// long as the watch lives: the XDG desktop portal's colour scheme on the
// session bus, else GTK_THEME (system_theme.h).
enum class SystemTheme { dark, light, unknown };
class SystemThemeWatch {
public:
    // Watches the session bus (session_bus_address() in system_theme.h).
    explicit SystemThemeWatch(std::function<void()> on_change);
    // Watches the bus at `bus_address`; without one, GTK_THEME alone tells.
    // The start waits for the portal's first answer at most
    // `first_read_timeout`. A thread of the watch's own keeps waiting for it,
    // asks again whenever a portal takes the portal's name (a restarted
    // one), and hears the portal's signal of each change; it calls
    // `on_change` whenever the value changes (never again once the watch is
    // gone) and otherwise sleeps.
    SystemThemeWatch(const std::optional<std::string>& bus_address, std::chrono::milliseconds first_read_timeout,
                     std::function<void()> on_change);
    ~SystemThemeWatch();
    SystemThemeWatch(const SystemThemeWatch&) = delete;
    SystemThemeWatch& operator=(const SystemThemeWatch&) = delete;

    // The latest preference: the portal's value as last heard, and GTK_THEME
    // as it is set now.
    SystemTheme current() const;

    // What the watch and its thread share (system_theme_posix.cpp).
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The platform's text for a system error code (errno here).
std::string system_error_text(int code);

// Ends the process at once with `code`, without unwinding other threads.
[[noreturn]] void exit_process(int code);

}  // namespace ostrel::platform
