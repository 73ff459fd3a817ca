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

// What one walk has reached: the folders from the root down, each held open.
struct Walk {
    std::vector<Fd> folders;
    std::vector<std::string> names;  // of folders[1] on

    int folder() const { return folders.back().get(); }
    std::filesystem::path path_of(const std::string& name) const {
        std::filesystem::path path = "/";
        for (const std::string& part : names) path /= part;
        return name.empty() ? path : path / name;
    }
    void back_to_root() {
        folders.resize(1);
        names.clear();
    }
};

constexpr int kMaxLinks = 40;
// A name that keeps changing between the look and the open is given up on.
constexpr int kMaxRetries = 100;
constexpr int kOpenEntry = O_PATH | O_NOFOLLOW | O_CLOEXEC;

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

// The walk of control_of and make_controlled_folders; with `reached`, it
// hands over the descriptor of the entry reached (an O_PATH descriptor) when
// the path is controlled.
PathControl walk_path(const std::filesystem::path& path, PathUse use, bool make, Fd* reached) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return verdict(PathControl::Verdict::foreign, path);

    Walk walk;
    walk.folders.emplace_back(posix::open_retrying("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (walk.folder() < 0 || ::fstat(walk.folder(), &info) != 0) return verdict(PathControl::Verdict::foreign, "/");
    std::deque<std::string> pending = names_of(absolute);
    if (!entries_are_safe(walk.folder(), info)) return verdict(PathControl::Verdict::foreign, "/");

    int links = 0;
    int retries = 0;
    std::filesystem::path made;  // the folder this walk made last, until it is opened
    Fd leaf;                     // the entry reached when it is no folder
    std::filesystem::path leaf_path;
    struct stat leaf_info = info;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            if (!walk.names.empty()) {
                walk.folders.pop_back();
                walk.names.pop_back();
            }
            if (::fstat(walk.folder(), &leaf_info) != 0) return verdict(PathControl::Verdict::foreign, walk.path_of(""));
            continue;
        }
        const std::filesystem::path at = walk.path_of(name);
        const auto look_again = [&] {
            pending.push_front(name);
            return ++retries <= kMaxRetries;
        };

        // What is made must be a folder: anything else in its place fails.
        const auto no_folder = [&] {
            return make ? verdict(PathControl::Verdict::not_made, at, system_error_text(ENOTDIR))
                        : verdict(PathControl::Verdict::missing, at);
        };
        if (::fstatat(walk.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOTDIR) return no_folder();
            if (errno != ENOENT) return verdict(PathControl::Verdict::foreign, at);
            if (!make) return verdict(PathControl::Verdict::missing, at);
            if (::mkdirat(walk.folder(), name.c_str(), 0700) == 0) {
                made = at;
            } else if (errno != EEXIST) {
                return verdict(PathControl::Verdict::not_made, at, system_error_text(errno));
            }
            // Judged below as it stands now, made here or by someone else.
            if (!look_again()) return verdict(PathControl::Verdict::foreign, at);
            continue;
        }

        if (S_ISLNK(info.st_mode)) {
            if (!trusted_owner(info.st_uid) || ++links > kMaxLinks) return verdict(PathControl::Verdict::foreign, at);
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(walk.folder(), name.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                // Changed since the look, or gone.
                if (!look_again()) return verdict(PathControl::Verdict::foreign, at);
                continue;
            }
            const std::filesystem::path leads_to(std::string(target, static_cast<std::size_t>(length)));
            if (leads_to.is_absolute()) {
                walk.back_to_root();
                if (::fstat(walk.folder(), &leaf_info) != 0) return verdict(PathControl::Verdict::foreign, "/");
            }
            std::deque<std::string> names = names_of(leads_to);
            pending.insert(pending.begin(), names.begin(), names.end());
            continue;
        }

        if (!S_ISDIR(info.st_mode) && (make || !pending.empty())) return no_folder();
        Fd entry(::openat(walk.folder(), name.c_str(), kOpenEntry | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0)));
        struct stat opened {};
        if (entry.get() < 0 || ::fstat(entry.get(), &opened) != 0 ||
            posix::identity_of(opened) != posix::identity_of(info)) {
            if (!look_again()) return verdict(PathControl::Verdict::foreign, at);
            continue;
        }
        if (at == made) {
            made.clear();
            // Whatever the umask took from the new folder, it is the user's
            // alone and theirs to use; another user's folder is never changed.
            if (opened.st_uid == ::geteuid() && (opened.st_mode & 07777) != 0700 &&
                (::chmod(posix::proc_fd_path(entry.get()).c_str(), 0700) != 0 || ::fstat(entry.get(), &opened) != 0)) {
                return verdict(PathControl::Verdict::not_made, at, system_error_text(errno));
            }
        }
        leaf_info = opened;
        if (!S_ISDIR(opened.st_mode)) {
            leaf = std::move(entry);
            leaf_path = at;
            break;
        }
        if (!entries_are_safe(entry.get(), opened)) return verdict(PathControl::Verdict::foreign, at);
        walk.folders.push_back(std::move(entry));
        walk.names.push_back(name);
    }

    // The entry reached: the last folder held, or the file after it. Every
    // folder has passed as one on the way; the last one may have to be more.
    const bool is_folder = leaf.get() < 0;
    Fd& entry = is_folder ? walk.folders.back() : leaf;
    if (!passes(use, entry.get(), leaf_info)) {
        return verdict(PathControl::Verdict::foreign, is_folder ? walk.path_of("") : leaf_path);
    }
    if (reached != nullptr) *reached = std::move(entry);
    return verdict(PathControl::Verdict::controlled);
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
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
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
