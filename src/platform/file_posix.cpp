// The POSIX implementation of platform/file.h.

#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace ostrel::platform {

Result<OutputFile> OutputFile::create_no_follow(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NONBLOCK only for the open itself: a FIFO without a reader then
        // fails at once (ENXIO) instead of blocking the download.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error{system_error_text(errno)};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int code = errno;
        ::close(fd);
        return Error{system_error_text(code)};
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

Status OutputFile::write_all(const void* data, std::size_t size) {
    if (fd_ < 0) return Error{system_error_text(EBADF)};
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{system_error_text(errno)};
        }
        if (n == 0) return Error{system_error_text(EIO)};
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status OutputFile::close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return Error{system_error_text(errno)};
    return {};
}

}  // namespace ostrel::platform
