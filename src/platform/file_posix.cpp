// The POSIX implementation of platform/file.h.

#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_io.h"

namespace ostrel::platform {

namespace {

// Takes O_NONBLOCK off again once the open is done.
bool make_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// What is wrong with an open file, for a reader that wants a regular file
// and, when given, that particular one of this user's; nothing when it fits.
std::optional<std::string> unfit_for_reading(int fd, const FileIdentity* expected) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return system_error_text(errno);
    if (S_ISDIR(info.st_mode)) return system_error_text(EISDIR);
    if (!S_ISREG(info.st_mode)) return std::string(kNotRegularFileText);
    if (expected == nullptr) return std::nullopt;
    if (posix::identity_of(info) != *expected) return std::string(kFileReplacedText);
    if (info.st_uid != ::geteuid()) return std::string(kFileOfOtherUserText);
    if (posix::writable_by_others(info)) return std::string(kFileWritableByOthersText);
    return std::nullopt;
}

Result<ReadStream> open_for_reading(const std::filesystem::path& path, int extra_flags, const FileIdentity* expected) {
    // O_NONBLOCK only for the open itself: a FIFO opens at once instead of
    // waiting for a writer, and is then refused as no regular file.
    const int fd = posix::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
    if (fd < 0) return Error{system_error_text(errno)};
    if (auto unfit = unfit_for_reading(fd, expected)) {
        ::close(fd);
        return Error{std::move(*unfit)};
    }
    if (!make_blocking(fd)) {
        const int code = errno;
        ::close(fd);
        return Error{system_error_text(code)};
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int code = errno;
        ::close(fd);
        return Error{system_error_text(code)};
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return ReadStream(file);
}

}  // namespace

Result<ReadStream> open_regular_file(const std::filesystem::path& path) {
    return open_for_reading(path, 0, nullptr);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Result<ReadStream> opened = open_regular_file(path);
    if (!opened) return Error{opened.error()};
    std::FILE* file = opened.value().get();
    std::string bytes;
    char buffer[16384];
    for (;;) {
        // Up to one byte beyond what is left to the bound: that byte alone
        // tells a file that is too large.
        const std::size_t left = max_bytes - bytes.size();
        const std::size_t wanted = left < sizeof buffer ? left + 1 : sizeof buffer;
        const Result<std::size_t> n = read_stream(file, buffer, wanted);
        if (!n) return Error{n.error()};
        // The size the file reports may change while it is read: the bytes
        // read are what counts.
        if (n.value() > left) return Error{kFileTooLargeText};
        bytes.append(buffer, n.value());
        if (n.value() < wanted) return bytes;
    }
}

Result<std::size_t> read_stream(std::FILE* file, void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < size) {
        errno = 0;
        done += std::fread(out + done, 1, size - done, file);
        if (done == size) break;
        if (std::ferror(file)) {
            const int code = errno;
            std::clearerr(file);
            if (code == EINTR) continue;
            return Error{system_error_text(code != 0 ? code : EIO)};
        }
        if (std::feof(file)) {
            std::clearerr(file);
            break;
        }
    }
    return done;
}

Status seek_stream(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return Error{system_error_text(EOVERFLOW)};
    }
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return Error{system_error_text(errno)};
    return {};
}

Result<std::uint64_t> stream_file_size(std::FILE* file) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) return Error{system_error_text(errno)};
    return static_cast<std::uint64_t>(info.st_size);
}

Result<ReadStream> open_own_file(const std::filesystem::path& path, const FileIdentity& expected) {
    return open_for_reading(path, O_NOFOLLOW, &expected);
}

Result<FileIdentity> own_file_identity(const std::filesystem::path& path) {
    const int fd = posix::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return Error{system_error_text(errno)};
    posix::Fd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error{system_error_text(errno)};
    // Measured against its own identity, only the owner and the mode decide.
    const FileIdentity identity = posix::identity_of(info);
    if (auto unfit = unfit_for_reading(fd, &identity)) return Error{std::move(*unfit)};
    return identity;
}

void remove_own_file(const std::filesystem::path& path) {
    // In a sticky folder no other user can remove or replace the file between
    // the look and the unlink.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid()) {
        (void)::unlink(path.c_str());
    }
}

void remove_own_file(const std::filesystem::path& path, const FileIdentity& expected) {
    // The caller holds the file, so no launcher of this user takes its name
    // between the look and the unlink; in a sticky folder no other user can.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid() &&
        posix::identity_of(existing) == expected) {
        (void)::unlink(path.c_str());
    }
}

bool is_held(const std::filesystem::path& path) {
    posix::Fd file(posix::open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Taken, the lock goes again with the descriptor.
    return posix::lock_exclusively(file.get(), false) == EWOULDBLOCK;
}

namespace {

int remove_entry_at(int parent, const char* name);

struct DirCloser {
    void operator()(::DIR* stream) const { ::closedir(stream); }
};

// Empties the folder open at `fd`, which it takes over and closes, when the
// folder is the user's own, first giving its owner back the permissions that
// emptying needs; another user's folder is left as it is. One descriptor per
// level: a deep tree costs no more of them than it must. 0, or the errno of
// the first entry that could not go.
int empty_own_folder(int fd) {
    const std::unique_ptr<::DIR, DirCloser> stream(::fdopendir(fd));
    if (!stream) {
        const int code = errno;
        ::close(fd);
        return code;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    // The folder opened is the one judged, should another have taken its
    // name after the look.
    if (info.st_uid != ::geteuid()) return 0;
    const mode_t mode = info.st_mode & 07777;
    if ((mode & S_IRWXU) != S_IRWXU && ::fchmod(fd, mode | S_IRWXU) != 0) return errno;
    // Read again until a reading finds nothing: removals while the folder is
    // read may make the listing pass entries over.
    for (bool removed_any = true; removed_any;) {
        removed_any = false;
        ::rewinddir(stream.get());
        while (const ::dirent* entry = ::readdir(stream.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (const int code = remove_entry_at(fd, entry->d_name); code != 0) return code;
            removed_any = true;
        }
    }
    return 0;
}

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` of `parent` that `info` describes, one of the
// user's own, without following a link; one the owner may not even read
// gets the owner's permissions back first. -1 with errno set on failure.
int open_own_folder_at(int parent, const char* name, const struct stat& info) {
    const int fd = ::openat(parent, name, kOpenFolder);
    if (fd >= 0 || errno != EACCES) return fd;
    // By name, but AT_SYMLINK_NOFOLLOW refuses a link put there meanwhile.
    if (::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    return ::openat(parent, name, kOpenFolder);
}

// Removes the entry `name` of the open folder `parent` with all it holds:
// 0, or the errno that stopped it. Nothing there is 0.
int remove_entry_at(int parent, const char* name) {
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    // Another user's folder is never entered: it goes only when empty.
    if (info.st_uid == ::geteuid()) {
        const int dir = open_own_folder_at(parent, name, info);
        if (dir < 0) return errno;
        if (const int code = empty_own_folder(dir); code != 0) return code;
    }
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

Status remove_own_tree(const std::filesystem::path& base, const std::filesystem::path& below) {
    std::vector<std::string> names;
    for (const std::filesystem::path& part : below) names.push_back(part.string());
    const auto plain = [](const std::string& name) { return !name.empty() && name != "." && name != ".."; };
    if (below.has_root_path() || names.empty() || !std::all_of(names.begin(), names.end(), plain)) {
        return Error{system_error_text(EINVAL)};
    }
    const auto nothing_or_failure = [](int code) {
        return code == ENOENT ? Status{} : Status(Error{system_error_text(code)});
    };
    posix::Fd folder(posix::open_retrying(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return nothing_or_failure(errno);
    struct stat info {};
    // Each folder on the way is opened, never through a link, and the one
    // opened is judged.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const int next = ::openat(folder.get(), names[i].c_str(), kOpenFolder);
        if (next < 0) return nothing_or_failure(errno);
        folder.reset(next);
        if (::fstat(folder.get(), &info) != 0) return Error{system_error_text(errno)};
        if (info.st_uid != ::geteuid()) return Error{kFileOfOtherUserText};
    }
    const char* name = names.back().c_str();
    if (::fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return nothing_or_failure(errno);
    if (info.st_uid != ::geteuid()) return Error{kFileOfOtherUserText};
    if (const int code = remove_entry_at(folder.get(), name); code != 0) return Error{system_error_text(code)};
    return {};
}

Result<OutputFile> OutputFile::create_new_private(const std::filesystem::path& path) {
    // Whatever other than an unheld leftover of this user's own stands at
    // the name makes the exclusive create below fail. Another launcher of
    // this user, on another data folder, may download the same version to
    // the same name: its file is held, and stays.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid()) {
        posix::remove_unless_held(AT_FDCWD, path.c_str(), existing);
    }
    return open(path, O_CREAT | O_EXCL | O_NOFOLLOW, 0600, Hold::from_creation);
}

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
    return open(path, O_CREAT | O_EXCL | O_NOFOLLOW, 0644, Hold::no);
}

Result<OutputFile> OutputFile::create_anew(const std::filesystem::path& path) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return Error{system_error_text(EISDIR)};
    remove_own_file(path);
    return open(path, O_CREAT | O_EXCL | O_NOFOLLOW, 0644, Hold::no);
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, int flags, unsigned mode, Hold hold) {
    const int fd = posix::open_retrying(path.c_str(), O_WRONLY | O_CLOEXEC | flags, static_cast<mode_t>(mode));
    if (fd < 0) return Error{system_error_text(errno)};
    posix::Fd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error{system_error_text(errno)};
    // The umask may have narrowed the mode (0277 leaves the owner unable to
    // write the file again). The look costs nothing: the identity needs it.
    if ((info.st_mode & 07777) != mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        return Error{system_error_text(errno)};
    }
    if (hold == Hold::from_creation) {
        // Waits only while a launcher that looks at the name holds the new
        // file for a moment; one that removed it meanwhile leaves it held
        // here but no longer at the name, which then counts as taken.
        if (const int code = posix::lock_exclusively(fd, true); code != 0) return Error{system_error_text(code)};
        struct stat at_name {};
        if (::lstat(path.c_str(), &at_name) != 0 || posix::identity_of(at_name) != posix::identity_of(info)) {
            return Error{system_error_text(EEXIST)};
        }
    }
    const FileIdentity identity = posix::identity_of(info);
    return OutputFile(file.release(), identity);
}

Result<FileLock> OutputFile::hold() const {
    // A second descriptor of the same open file: the lock belongs to the
    // open file and ends only with its last descriptor.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Error{system_error_text(errno)};
    FileLock lock(fd);
    if (const int code = posix::lock_exclusively(fd, true); code != 0) return Error{system_error_text(code)};
    return lock;
}

Status OutputFile::set_mode(std::uint32_t mode) {
    if (fd_ < 0) return Error{system_error_text(EBADF)};
    if (::fchmod(fd_, posix::without_write_by_others(mode)) != 0) return Error{system_error_text(errno)};
    return {};
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), identity_(other.identity_), position_(other.position_) {
    other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = other.fd_;
        identity_ = other.identity_;
        position_ = other.position_;
        other.fd_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

Status OutputFile::write_all(const void* data, std::size_t size) {
    if (fd_ < 0) return Error{system_error_text(EBADF)};
    if (const int code = posix::write_fully(fd_, data, size); code != 0) return Error{system_error_text(code)};
    position_ += size;
    return {};
}

Status OutputFile::skip_to(std::uint64_t offset) {
    if (offset <= position_) return {};
    if (fd_ < 0) return Error{system_error_text(EBADF)};
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return Error{system_error_text(EOVERFLOW)};
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Error{system_error_text(errno)};
    position_ = offset;
    return {};
}

Status OutputFile::flush() {
    if (fd_ < 0) return Error{system_error_text(EBADF)};
    if (::fsync(fd_) != 0) return Error{system_error_text(errno)};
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
