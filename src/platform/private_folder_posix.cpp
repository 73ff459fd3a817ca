// The POSIX implementation of platform/private_folder.h.

#include "platform/private_folder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_io.h"

namespace ostrel::platform {

namespace {

using posix::Fd;

constexpr uid_t kAdministrator = 0;

bool trusted_owner(uid_t owner) { return owner == ::geteuid() || owner == kAdministrator; }

// Calls `read` with a buffer for a reentrant user or group database look-up
// until the buffer is large enough: its result code.
template <typename Read>
int with_database_buffer(std::vector<char>& buffer, Read read) {
    buffer.resize(4096);
    for (;;) {
        const int code = read(buffer.data(), buffer.size());
        if (code != ERANGE || buffer.size() >= (1u << 24)) return code;
        buffer.resize(buffer.size() * 2);
    }
}

// True when `group` is `owner`'s alone: the owner's primary group, named as
// the owner is, and listing no member but the owner. An owner or a group
// that the user database does not know has no group of its own.
bool group_is_owners_alone(gid_t group, uid_t owner) {
    std::vector<char> user_buffer;
    struct passwd user {};
    struct passwd* found_user = nullptr;
    if (with_database_buffer(user_buffer, [&](char* buffer, std::size_t size) {
            return ::getpwuid_r(owner, &user, buffer, size, &found_user);
        }) != 0 ||
        found_user == nullptr || user.pw_gid != group) {
        return false;
    }
    std::vector<char> group_buffer;
    struct group entry {};
    struct group* found_group = nullptr;
    if (with_database_buffer(group_buffer, [&](char* buffer, std::size_t size) {
            return ::getgrgid_r(group, &entry, buffer, size, &found_group);
        }) != 0 ||
        found_group == nullptr || std::strcmp(entry.gr_name, user.pw_name) != 0) {
        return false;
    }
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::strcmp(*member, user.pw_name) != 0) return false;
    }
    return true;
}

// True when the entry open at `fd` has an access control list beyond the
// three entries its mode shows. A list that cannot be read counts as one.
bool has_extended_acl(int fd) {
    // The open file's own name in /proc reaches it also for an O_PATH
    // descriptor, which the xattr calls on descriptors refuse.
    const ssize_t size = ::getxattr(posix::proc_fd_path(fd).c_str(), "system.posix_acl_access", nullptr, 0);
    if (size < 0) return errno != ENODATA && errno != ENOTSUP;
    // A version header of 4 bytes, then 8 bytes for each entry.
    constexpr ssize_t kHeader = 4, kEntry = 8, kBaseEntries = 3;
    return size > kHeader + kBaseEntries * kEntry;
}

constexpr int kMaxLinks = 40;
// A name that keeps changing between the look and the open is given up on.
constexpr int kMaxRetries = 100;

PathControl verdict(PathControl::Verdict kind, std::filesystem::path entry = {}, std::string error = {}) {
    return PathControl{kind, std::move(entry), std::move(error)};
}

// True when no one but the user and the administrator may rename the
// entries of the folder that `info` and `fd` describe.
bool entries_are_safe(int fd, const struct stat& info) {
    return trusted_owner(info.st_uid) && ((info.st_mode & S_ISVTX) != 0 || !posix::writable_by_others(fd, info));
}

bool passes(PathUse use, int fd, const struct stat& info) {
    switch (use) {
        case PathUse::folder_for_entries:
            return S_ISDIR(info.st_mode) && entries_are_safe(fd, info);
        case PathUse::private_entry:
            return info.st_uid == ::geteuid() && !posix::writable_by_others(fd, info);
    }
    return false;
}

std::deque<std::string> names_of(const std::filesystem::path& path) {
    std::deque<std::string> names;
    for (const std::filesystem::path& part : path.relative_path()) {
        if (!part.empty()) names.push_back(part.string());
    }
    return names;
}

// One walk of a path, as private_folder.h tells it: the folders from the
// root down to where it stands, each held open, and the names still to go.
class PathWalk {
public:
    PathWalk(PathUse use, bool make) : use_(use), make_(make) {}

    // The verdict; with `reached`, the descriptor of the entry reached (an
    // O_PATH descriptor) when the path is controlled.
    PathControl run(const std::filesystem::path& path, Fd* reached);

private:
    // Nothing to go on with the next name, or the walk's end.
    using Step = std::optional<PathControl>;

    Step step(const std::string& name);
    Step make_missing(const std::string& name, const std::filesystem::path& at);
    Step follow_link(const std::string& name, const std::filesystem::path& at, const struct stat& info);
    Step enter(const std::string& name, const std::filesystem::path& at, const struct stat& info);
    // The name is looked at once more, unless it has changed too often.
    Step look_again(const std::string& name, const std::filesystem::path& at);
    // Anything but a folder where the path goes on, or where one is to be made.
    PathControl no_folder(const std::filesystem::path& at) const;
    Step back_to_root();

    int folder() const { return folders_.back().get(); }
    std::filesystem::path path_of(const std::string& name) const {
        std::filesystem::path path = "/";
        for (const std::string& part : names_) path /= part;
        return name.empty() ? path : path / name;
    }

    const PathUse use_;
    const bool make_;
    std::deque<std::string> pending_;
    std::vector<Fd> folders_;
    std::vector<std::string> names_;  // of folders_[1] on
    struct stat reached_info_ {};      // of the last folder held, or of leaf_
    Fd leaf_;                          // the entry reached when it is no folder
    std::filesystem::path leaf_path_;
    std::filesystem::path made_;  // the folder this walk made last, until it is opened
    int links_ = 0;
    int retries_ = 0;
};

PathControl PathWalk::run(const std::filesystem::path& path, Fd* reached) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return verdict(PathControl::Verdict::foreign, path);
    pending_ = names_of(absolute);
    folders_.emplace_back(posix::open_retrying("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (Step failed = back_to_root()) return *failed;

    while (!pending_.empty() && leaf_.get() < 0) {
        const std::string name = pending_.front();
        pending_.pop_front();
        if (Step end = step(name)) return *end;
    }

    // Every folder held has passed as one on the way; the entry reached may
    // have to be more.
    const bool is_folder = leaf_.get() < 0;
    Fd& entry = is_folder ? folders_.back() : leaf_;
    if (!passes(use_, entry.get(), reached_info_)) {
        return verdict(PathControl::Verdict::foreign, is_folder ? path_of("") : leaf_path_);
    }
    if (reached != nullptr) *reached = std::move(entry);
    return verdict(PathControl::Verdict::controlled);
}

PathWalk::Step PathWalk::back_to_root() {
    folders_.resize(1);
    names_.clear();
    if (folder() < 0 || ::fstat(folder(), &reached_info_) != 0 || !entries_are_safe(folder(), reached_info_)) {
        return verdict(PathControl::Verdict::foreign, "/");
    }
    return std::nullopt;
}

PathWalk::Step PathWalk::step(const std::string& name) {
    if (name == ".") return std::nullopt;
    if (name == "..") {
        if (!names_.empty()) {
            folders_.pop_back();
            names_.pop_back();
        }
        if (::fstat(folder(), &reached_info_) != 0) return verdict(PathControl::Verdict::foreign, path_of(""));
        return std::nullopt;
    }
    const std::filesystem::path at = path_of(name);
    struct stat info {};
    if (::fstatat(folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOTDIR) return no_folder(at);
        if (errno != ENOENT) return verdict(PathControl::Verdict::foreign, at);
        if (!make_) return verdict(PathControl::Verdict::missing, at);
        return make_missing(name, at);
    }
    if (S_ISLNK(info.st_mode)) return follow_link(name, at, info);
    if (!S_ISDIR(info.st_mode) && (make_ || !pending_.empty())) return no_folder(at);
    return enter(name, at, info);
}

PathWalk::Step PathWalk::make_missing(const std::string& name, const std::filesystem::path& at) {
    if (::mkdirat(folder(), name.c_str(), 0700) == 0) {
        made_ = at;
    } else if (errno != EEXIST) {
        return verdict(PathControl::Verdict::not_made, at, system_error_text(errno));
    }
    // Judged as it stands now, made here or by someone else.
    return look_again(name, at);
}

PathWalk::Step PathWalk::follow_link(const std::string& name, const std::filesystem::path& at,
                                     const struct stat& info) {
    if (!trusted_owner(info.st_uid) || ++links_ > kMaxLinks) return verdict(PathControl::Verdict::foreign, at);
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(folder(), name.c_str(), target, sizeof target);
    // Changed since the look, or gone.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return look_again(name, at);
    const std::filesystem::path leads_to(std::string(target, static_cast<std::size_t>(length)));
    if (leads_to.is_absolute()) {
        if (Step failed = back_to_root()) return failed;
    }
    const std::deque<std::string> names = names_of(leads_to);
    pending_.insert(pending_.begin(), names.begin(), names.end());
    return std::nullopt;
}

PathWalk::Step PathWalk::enter(const std::string& name, const std::filesystem::path& at, const struct stat& info) {
    const bool is_folder = S_ISDIR(info.st_mode);
    Fd entry(::openat(folder(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (is_folder ? O_DIRECTORY : 0)));
    struct stat opened {};
    if (entry.get() < 0 || ::fstat(entry.get(), &opened) != 0 ||
        posix::identity_of(opened) != posix::identity_of(info)) {
        return look_again(name, at);
    }
    if (at == made_) {
        made_.clear();
        // Whatever the umask took from the new folder, it is the user's alone
        // and theirs to use; another user's folder is never changed.
        if (const int code = posix::give_new_folder_its_mode(entry.get(), opened); code != 0) {
            return verdict(PathControl::Verdict::not_made, at, system_error_text(code));
        }
    }
    reached_info_ = opened;
    if (!is_folder) {
        leaf_ = std::move(entry);
        leaf_path_ = at;
        return std::nullopt;
    }
    if (!entries_are_safe(entry.get(), opened)) return verdict(PathControl::Verdict::foreign, at);
    folders_.push_back(std::move(entry));
    names_.push_back(name);
    return std::nullopt;
}

PathWalk::Step PathWalk::look_again(const std::string& name, const std::filesystem::path& at) {
    if (++retries_ > kMaxRetries) return verdict(PathControl::Verdict::foreign, at);
    pending_.push_front(name);
    return std::nullopt;
}

PathControl PathWalk::no_folder(const std::filesystem::path& at) const {
    return make_ ? verdict(PathControl::Verdict::not_made, at, system_error_text(ENOTDIR))
                 : verdict(PathControl::Verdict::missing, at);
}

PathControl walk_path(const std::filesystem::path& path, PathUse use, bool make, Fd* reached) {
    return PathWalk(use, make).run(path, reached);
}

}  // namespace

bool posix::writable_by_others(int fd, const struct stat& info) {
    if ((info.st_mode & S_IWOTH) != 0) return true;
    if ((info.st_mode & S_IWGRP) == 0) return false;
    // With an extended list the mode's group bits are the most that any
    // named user or group may do, the owning group's own aside.
    return has_extended_acl(fd) || !group_is_owners_alone(info.st_gid, info.st_uid);
}

PathControl control_of(const std::filesystem::path& path, PathUse use) { return walk_path(path, use, false, nullptr); }

PathControl make_controlled_folders(const std::filesystem::path& path, PathUse use) {
    return walk_path(path, use, true, nullptr);
}

std::string folder_not_private_text(const std::filesystem::path& entry) {
    return "Folder " + entry.string() + " is not private to this user";
}

namespace {

// The folder of `path` held open when the user controls it as `use` asks,
// for the file named last in `path` to be reached through it.
Result<Fd> controlled_folder_of(const std::filesystem::path& path, PathUse use) {
    if (!path.has_filename()) return Error{system_error_text(EISDIR)};
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    Fd held;
    const PathControl control = walk_path(folder, use, false, &held);
    switch (control.verdict) {
        case PathControl::Verdict::controlled:
            if (held.get() < 0) return Error{system_error_text(ENOTDIR)};
            return Result<Fd>(std::move(held));
        case PathControl::Verdict::missing:
            return Error{system_error_text(ENOENT)};
        case PathControl::Verdict::foreign:
        case PathControl::Verdict::not_made:
            break;
    }
    return Error{folder_not_private_text(control.entry)};
}

}  // namespace

Result<ReadStream> open_controlled_file(const std::filesystem::path& path) {
    Result<Fd> folder = controlled_folder_of(path, PathUse::folder_for_entries);
    if (!folder) return Error{folder.error()};
    return posix::open_own_file_at(folder.value().get(), path.filename().c_str());
}

Status replace_file_with_running_program(const std::filesystem::path& from, const std::filesystem::path& to) {
    Result<Fd> folder = controlled_folder_of(from, PathUse::private_entry);
    if (!folder) return Error{folder.error()};
    struct stat staged {};
    struct stat running {};
    if (::fstatat(folder.value().get(), from.filename().c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error{system_error_text(errno)};
    }
    // The kernel's link to the file the process was started from, whatever
    // name that file has now.
    if (::stat("/proc/self/exe", &running) != 0) return Error{system_error_text(errno)};
    if (posix::identity_of(staged) != posix::identity_of(running)) return Error{kFileReplacedText};
    // Only the user may change the entries of the folder held, so the name
    // in it still names the file just compared.
    return replace_file(std::filesystem::path(posix::proc_fd_path(folder.value().get())) / from.filename(), to);
}

bool name_is_free_for_user(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && !is_held(path);
}

Status create_private_directory_if_missing(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST) return {};
        return Error{system_error_text(errno)};
    }
    if (const int code = posix::give_new_folder_its_mode(path.c_str()); code != 0) return Error{system_error_text(code)};
    return {};
}

}  // namespace ostrel::platform
