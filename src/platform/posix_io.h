#pragma once
// The descriptor-level pieces that the POSIX implementations of the platform
// layer share; included by the *_posix.cpp files only.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace ostrel::platform::posix {

// open(2), tried again when a signal interrupts it: the descriptor, or -1
// with errno set.
inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes the whole buffer, retrying short and interrupted writes: 0, or the
// errno that stopped it (EIO for a write that wrote nothing).
inline int write_fully(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The identity of the file that `info` describes (file.h).
inline FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Group and others may never write a file that the launcher saves, unpacks
// or stages: whoever else could write it could change what the program
// reads back or starts.
inline constexpr mode_t kWriteByOthers = S_IWGRP | S_IWOTH;

// `mode`'s permission bits (of octal 0777) less kWriteByOthers.
inline mode_t without_write_by_others(std::uint32_t mode) { return static_cast<mode_t>(mode) & 0777 & ~kWriteByOthers; }

// True when a user other than the owner of the entry open at `fd`, which
// `info` describes, may write it, by the rule of private_folder.h. Defined
// in private_folder_posix.cpp.
bool writable_by_others(int fd, const struct stat& info);

// The name in /proc that reaches the very entry open at `fd`, also for an
// O_PATH descriptor, for the calls that take no descriptor of that kind.
inline std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the folder open at `fd` (an O_PATH descriptor will do), which
// `info` describes and this process has just made, mode 0700, as asked of
// mkdir, whatever the umask took from it; another user's folder is left as
// it is. `info` is updated. 0, or the errno that stopped it.
inline int give_new_folder_its_mode(int fd, struct stat& info) {
    if (info.st_uid != ::geteuid() || (info.st_mode & 07777) == 0700) return 0;
    if (::chmod(proc_fd_path(fd).c_str(), 0700) != 0 || ::fstat(fd, &info) != 0) return errno;
    return 0;
}

// The same for the folder at `path`; a link at the name is left as it is.
inline int give_new_folder_its_mode(const char* path) {
    const int fd = open_retrying(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    const int code = ::fstat(fd, &info) != 0 ? errno : give_new_folder_its_mode(fd, info);
    ::close(fd);
    return code;
}

// flock(2) with LOCK_EX, tried again when a signal interrupts it; `wait`
// false adds LOCK_NB. 0, or the errno that stopped it (EWOULDBLOCK: another
// open file holds the lock).
inline int lock_exclusively(int fd, bool wait) {
    int result;
    do {
        result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Removes the regular file `name` of the folder open at `dir` (AT_FDCWD and a
// path name a file anywhere), which `looked` describes, unless a launcher
// holds it (OutputFile::hold); also when the name meanwhile names another
// file, nothing is removed. Defined in leftovers_posix.cpp.
void remove_unless_held(int dir, const char* name, const struct stat& looked);

// A file descriptor that is closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes the descriptor held and takes `fd` in its place.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor and gives the close's errno, 0 on success.
    int close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 && errno != EINTR ? errno : 0;
    }

private:
    int fd_;
};

// Opens the entry `name` of the folder open at `dir` for reading, never
// through a link, when it is a regular file of the current user's own that
// no one else may write (open_own_file's texts otherwise, file.h). Defined
// in file_posix.cpp.
Result<ReadStream> open_own_file_at(int dir, const char* name);

}  // namespace ostrel::platform::posix
