// The POSIX implementation of platform/file.h.

#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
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
    if (posix::writable_by_others(fd, info)) return std::string(kFileWritableByOthersText);
    return std::nullopt;
}

// Opens `path`, relative to the folder open at `dir`, for reading when it is
// a regular file and, with `own`, one of this user's that no one else may
// write (and no link); with `expected` too, the very file it names.
Result<ReadStream> open_for_reading(int dir, const char* path, bool own, const FileIdentity* expected) {
    // O_NONBLOCK only for the open itself: a FIFO opens at once instead of
    // waiting for a writer, and is then refused as no regular file.
    const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (own ? O_NOFOLLOW : 0));
    if (fd < 0) return Error{system_error_text(errno)};
    posix::Fd file(fd);
    FileIdentity opened_identity;
    if (own && expected == nullptr) {
        // Measured against its own identity, only the owner and the mode decide.
        struct stat info {};
        if (::fstat(fd, &info) != 0) return Error{system_error_text(errno)};
        opened_identity = posix::identity_of(info);
        expected = &opened_identity;
    }
    if (auto unfit = unfit_for_reading(fd, expected)) return Error{std::move(*unfit)};
    if (!make_blocking(fd)) return Error{system_error_text(errno)};
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) return Error{system_error_text(errno)};
    file.release();
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return ReadStream(stream);
}

}  // namespace

Result<ReadStream> open_regular_file(const std::filesystem::path& path) {
    return open_for_reading(AT_FDCWD, path.c_str(), false, nullptr);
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
    return open_for_reading(AT_FDCWD, path.c_str(), true, &expected);
}

Result<ReadStream> posix::open_own_file_at(int dir, const char* name) { return open_for_reading(dir, name, true, nullptr); }

Result<FileIdentity> own_file_identity(const std::filesystem::path& path) {
    Result<ReadStream> opened = open_for_reading(AT_FDCWD, path.c_str(), true, nullptr);
    if (!opened) return Error{opened.error()};
    struct stat info {};
    if (::fstat(::fileno(opened.value().get()), &info) != 0) return Error{system_error_text(errno)};
    return posix::identity_of(info);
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

struct DirCloser {
    void operator()(::DIR* stream) const { ::closedir(stream); }
};
using DirStream = std::unique_ptr<::DIR, DirCloser>;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What a removal needs to know of an entry. statx, not stat: a folder that
// is the root of a mount shows as such even when the mount is of a folder
// of the same file system, which a device number cannot tell.
struct EntryLook {
    mode_t mode = 0;
    uid_t owner = 0;
    FileIdentity identity;
    bool mount_root = false;
    std::optional<std::uint64_t> mount;  // the mount it lies in, where the system says
};

// Looks at `name` in the folder `dir` without following a link; an empty
// name looks at `dir` itself. 0, or the errno.
int look_at(int dir, const char* name, EntryLook& look) {
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(dir, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &info) != 0) {
        return errno;
    }
    look.mode = info.stx_mode;
    look.owner = info.stx_uid;
    look.identity = FileIdentity{::makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    look.mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    look.mount.reset();
    if ((info.stx_mask & STATX_MNT_ID) != 0) look.mount = info.stx_mnt_id;
    return 0;
}

// A folder that another file system is mounted on, or one of another file
// system: what is there is not the instance's, however it came there.
bool on_other_file_system(const EntryLook& folder, const EntryLook& parent) {
    return folder.mount_root || folder.identity.device != parent.identity.device ||
           (folder.mount && parent.mount && *folder.mount != *parent.mount);
}

// Opens the folder `name` of `parent` that `look` describes, one of the
// user's own, without following a link; one the owner may not even read
// gets the owner's permissions back first. -1 with errno set on failure.
int open_own_folder_at(int parent, const char* name, const EntryLook& look) {
    const int fd = ::openat(parent, name, kOpenFolder);
    if (fd >= 0 || errno != EACCES) return fd;
    // By name, but AT_SYMLINK_NOFOLLOW refuses a link put there meanwhile.
    if (::fchmodat(parent, name, (look.mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    return ::openat(parent, name, kOpenFolder);
}

int remove_folder_at(int dir, const char* name) {
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// The first step of removing `name` in the folder `dir`, which `parent`
// describes: a file or a link goes at once, and so does another user's
// folder when it is empty (it is never entered); a folder of the user's own
// is opened into `opened`, to be emptied and then removed. 0, or the errno
// that keeps the entry. Nothing there is 0.
int remove_or_open_at(int dir, const EntryLook& parent, const char* name, int& opened) {
    opened = -1;
    EntryLook look;
    if (const int code = look_at(dir, name, look); code != 0) return code == ENOENT ? 0 : code;
    if (!S_ISDIR(look.mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    if (on_other_file_system(look, parent)) return EBUSY;
    if (look.owner != ::geteuid()) return remove_folder_at(dir, name);
    opened = open_own_folder_at(dir, name, look);
    return opened >= 0 || errno == ENOENT ? 0 : errno;
}

// Removes a folder of the user's own with all it holds, however deep, with
// a bounded number of descriptors: the folders nearest the top keep theirs
// open while their entries are removed; below them a folder keeps one only
// while it is the one being emptied, and the way back up is through "..",
// which must lead to the very folder that was left. What cannot go is
// passed over, and everything else still goes.
class TreeRemoval {
public:
    // Empties the folder open at `fd`, which it takes over; `parent` is the
    // folder it lies in. 0, or the errno of the first entry that could not
    // go (the folder itself is left for the caller to remove).
    int empty(int fd, const EntryLook& parent) {
        if (const int code = enter(fd, parent, ""); code != 0) return code;
        // The folder was not the user's own after all: it is left as it is.
        if (levels_.empty()) return first_failure_;
        for (;;) {
            const std::size_t at = levels_.size() - 1;
            if (std::optional<std::string> name = next_entry(levels_[at])) {
                if (const int code = remove_entry(at, *name); code != 0) fail(levels_[at], *name, code);
                continue;
            }
            if (at == 0) break;
            if (const int code = go_up(); code != 0) return first_failure_ != 0 ? first_failure_ : code;
        }
        levels_.clear();
        return first_failure_;
    }

private:
    // The folders nearest the top whose listings stay open while a folder
    // below them is emptied. Further down, a folder's names still to be
    // handled are read into memory before its descriptor is closed: only a
    // tree that deep pays for such a list, and it is never read twice for
    // the lack of one.
    static constexpr std::size_t kHeldLevels = 16;

    struct Level {
        DirStream stream;  // none while a folder below it is emptied
        bool listed = false;                  // the stream was read to its end in this reading
        std::vector<std::string> unread;      // names read ahead of the descriptor's close
        std::unordered_set<std::string> left;  // what could not go: never tried again
        bool found = false;                   // this reading found an entry to remove
        EntryLook look;
        std::string name;  // in the folder above
    };

    void fail(Level& level, const std::string& name, int code) {
        if (first_failure_ == 0) first_failure_ = code;
        level.left.insert(name);
    }

    // Takes over the folder open at `fd`, found as `name` in the folder that
    // `parent` describes, as the folder now being emptied: 0, or the errno
    // that keeps it from being read. A folder not of the user's own or on
    // another file system is closed again and not entered.
    int enter(int fd, const EntryLook& parent, std::string name) {
        Level level;
        if (const int code = open_level(fd, parent, level); code != 0) {
            ::close(fd);
            return code;
        }
        if (!level.stream) {
            ::close(fd);
            return 0;
        }
        level.name = std::move(name);
        levels_.push_back(std::move(level));
        return 0;
    }

    // The part of enter() before the folder becomes a level: `level` gets a
    // stream of `fd` only when the folder is to be entered.
    static int open_level(int fd, const EntryLook& parent, Level& level) {
        // The folder opened is the one judged, should another have taken its
        // name after the look.
        if (const int code = look_at(fd, "", level.look); code != 0) return code;
        if (on_other_file_system(level.look, parent)) return EBUSY;
        if (level.look.owner != ::geteuid()) return 0;
        const mode_t mode = level.look.mode & 07777;
        if ((mode & S_IRWXU) != S_IRWXU && ::fchmod(fd, mode | S_IRWXU) != 0) return errno;
        level.stream.reset(::fdopendir(fd));
        return level.stream ? 0 : errno;
    }

    // The next name in the folder that is neither "." nor ".." nor left, or
    // nothing once a reading of the whole folder found nothing to remove:
    // removals while a folder is read may make the listing pass entries
    // over, and a failed read ends a reading early.
    static std::optional<std::string> next_entry(Level& level) {
        for (;;) {
            while (!level.unread.empty()) {
                std::string name = std::move(level.unread.back());
                level.unread.pop_back();
                if (level.left.contains(name)) continue;
                level.found = true;
                return name;
            }
            if (!level.listed) {
                if (std::optional<std::string> name = read_name(level)) {
                    level.found = true;
                    return name;
                }
            }
            if (!level.found) return std::nullopt;
            level.found = false;
            level.listed = false;
            ::rewinddir(level.stream.get());
        }
    }

    // The next name of the stream that is to be removed, or nothing at its end.
    static std::optional<std::string> read_name(Level& level) {
        while (const ::dirent* entry = ::readdir(level.stream.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (!level.left.empty() && level.left.contains(std::string(name))) continue;
            return std::string(name);
        }
        level.listed = true;
        return std::nullopt;
    }

    // Removes `name` of the folder being emptied: a file or a link at once,
    // a folder by entering it (its removal follows once it is empty). 0, or
    // the errno that keeps it. Nothing there is 0.
    int remove_entry(std::size_t at, const std::string& name) {
        Level& level = levels_[at];
        const int dir = ::dirfd(level.stream.get());
        int fd = -1;
        if (const int code = remove_or_open_at(dir, level.look, name.c_str(), fd); code != 0 || fd < 0) return code;
        if (const int code = enter(fd, level.look, name); code != 0) return code;
        // Not entered after all: another user's, as it turned out.
        if (levels_.size() == at + 1) return remove_folder_at(dir, name.c_str());
        // `level` may have moved with the push.
        if (at >= kHeldLevels) put_aside(levels_[at]);
        return 0;
    }

    // Reads the rest of the level's names into memory and closes its
    // descriptor.
    static void put_aside(Level& level) {
        if (!level.listed) {
            while (std::optional<std::string> name = read_name(level)) level.unread.push_back(std::move(*name));
        }
        level.stream.reset();
    }

    // Leaves the emptied folder for the one above and removes it there. 0,
    // or the errno that ends the whole removal: the folder above is not the
    // one that was left (the tree was moved meanwhile), so nothing more is
    // touched.
    int go_up() {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        Level& above = levels_.back();
        if (!above.stream) {
            const int fd = ::openat(::dirfd(done.stream.get()), "..", kOpenFolder);
            if (fd < 0) return errno;
            above.stream.reset(::fdopendir(fd));
            if (!above.stream) {
                const int code = errno;
                ::close(fd);
                return code;
            }
            EntryLook reached;
            if (const int code = look_at(fd, "", reached); code != 0) return code;
            if (reached.identity != above.look.identity) return ENOENT;
        }
        done.stream.reset();
        if (const int code = remove_folder_at(::dirfd(above.stream.get()), done.name.c_str()); code != 0) {
            fail(above, done.name, code);
        }
        return 0;
    }

    std::vector<Level> levels_;
    int first_failure_ = 0;
};

// Removes the entry `name` of the open folder `parent`, which `parent_look`
// describes, with all it holds: 0, or the errno of the first part that
// could not go (everything else goes all the same). Nothing there is 0.
int remove_entry_at(int parent, const EntryLook& parent_look, const char* name) {
    int dir = -1;
    if (const int code = remove_or_open_at(parent, parent_look, name, dir); code != 0 || dir < 0) return code;
    const int failure = TreeRemoval().empty(dir, parent_look);
    // Gone after all, whatever failed on the way: nothing is left to report.
    const int code = remove_folder_at(parent, name);
    return code == 0 ? 0 : failure != 0 ? failure : code;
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
    EntryLook folder_look;
    if (const int code = look_at(folder.get(), "", folder_look); code != 0) return Error{system_error_text(code)};
    if (const int code = remove_entry_at(folder.get(), folder_look, name); code != 0) {
        return Error{system_error_text(code)};
    }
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
