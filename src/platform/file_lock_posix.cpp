// The POSIX implementation of platform/file_lock.h: flock(2), whose lock
// belongs to the open file and ends with its last descriptor.

#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix_io.h"

namespace ostrel::platform {

namespace {
constexpr mode_t kLockFileMode = 0600;
}  // namespace

Result<std::optional<FileLock>> FileLock::try_lock_exclusive(const std::filesystem::path& path) {
    // O_NONBLOCK only so that a FIFO planted at the name cannot block the
    // open; flock itself never waits with LOCK_NB.
    const int fd =
        posix::open_retrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLockFileMode);
    if (fd < 0) return Error{system_error_text(errno)};
    FileLock lock(fd);
    if (const int code = posix::lock_exclusively(fd, false); code != 0) {
        if (code == EWOULDBLOCK) return std::optional<FileLock>();
        return Error{system_error_text(code)};
    }
    // A lock file that a umask such as 0277 left read-only could not be
    // opened for writing again by its own user, and no later install could
    // lock it; another user's file keeps its mode.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error{system_error_text(errno)};
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != kLockFileMode && ::fchmod(fd, kLockFileMode) != 0) {
        return Error{system_error_text(errno)};
    }
    return std::optional<FileLock>(std::move(lock));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Closing the only descriptor of the open file releases its lock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace ostrel::platform
