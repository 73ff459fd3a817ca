#pragma once
// An advisory lock that keeps two launchers from working on the same files
// at once: those of one data folder, or a download that the start-up
// clean-up of another launcher would take for a leftover. Only launchers
// that ask for it are held off.

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace ostrel::platform {

// An exclusive lock on a lock file, held until the owner goes out of scope
// (or the process ends, however it ends).
class FileLock {
public:
    // Opens `path`, creating it when missing, and takes the lock without
    // waiting; the lock file, when the current user's own, gets mode 0600
    // whatever the umask. Nothing when another holder has it. A symbolic
    // link at `path` is never followed. On failure: the system's error text. The
    // file is never removed: a lock file that is removed and made anew would
    // let two holders lock two different files.
    static Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    friend class OutputFile;  // holds the file it writes (file.h)
    explicit FileLock(int fd) : fd_(fd) {}
    void release();
    int fd_ = -1;
};

}  // namespace ostrel::platform
