// The POSIX implementation of platform/private_folder.h.

#include "platform/private_folder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_io.h"

namespace ostrel::platform {

namespace {

constexpr uid_t kAdministrator = 0;

bool trusted_owner(uid_t owner) { return owner == ::geteuid() || owner == kAdministrator; }

// The user database is walked with getpwent, whose position is the process's
// own: one walk at a time.
std::mutex user_database_mutex;

// The names listed as members of `group`; nothing when the group is unknown
// or cannot be read.
std::optional<std::vector<std::string>> listed_members(gid_t group) {
    std::vector<char> buffer(4096);
    for (;;) {
        struct group entry {};
        struct group* found = nullptr;
        const int code = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found);
        if (code == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (code != 0 || found == nullptr) return std::nullopt;
        std::vector<std::string> members;
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
            members.emplace_back(*member);
        }
        return members;
    }
}

// True when no user but `owner` belongs to `group`: none of the user
// database's entries other than the owner's has it as primary group, and
// the group's own member list names only the owner's names. An unknown
// group is not taken for private.
bool group_has_no_member_but(gid_t group, uid_t owner) {
    const std::lock_guard lock(user_database_mutex);
    const std::optional<std::vector<std::string>> listed = listed_members(group);
    if (!listed) return false;
    std::set<std::string> owner_names;
    bool other_member = false;
    ::setpwent();
    while (const struct passwd* user = ::getpwent()) {
        if (user->pw_uid == owner) {
            owner_names.insert(user->pw_name);
        } else if (user->pw_gid == group) {
            other_member = true;
            break;
        }
    }
    ::endpwent();
    if (other_member) return false;
    for (const std::string& name : *listed) {
        if (owner_names.count(name) == 0) return false;
    }
    return true;
}

}  // namespace

bool posix::writable_by_others(const struct stat& info) {
    if ((info.st_mode & S_IWOTH) != 0) return true;
    return (info.st_mode & S_IWGRP) != 0 && !group_has_no_member_but(info.st_gid, info.st_uid);
}

Privacy privacy_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Privacy::missing : Privacy::not_private;
    if (S_ISLNK(info.st_mode)) {
        if (!trusted_owner(info.st_uid)) return Privacy::not_private;
        if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? Privacy::missing : Privacy::not_private;
    }
    const bool own = info.st_uid == ::geteuid();
    return own && !posix::writable_by_others(info) ? Privacy::private_to_user : Privacy::not_private;
}

bool others_may_swap_entries(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return errno != ENOENT;
    // Another user's link could be pointed at a folder of theirs at any time.
    if (S_ISLNK(info.st_mode)) {
        if (!trusted_owner(info.st_uid)) return true;
        if (::stat(folder.c_str(), &info) != 0) return errno != ENOENT;
    }
    if (!trusted_owner(info.st_uid)) return true;
    return posix::writable_by_others(info) && (info.st_mode & S_ISVTX) == 0;
}

std::optional<std::filesystem::path> first_shared_parent(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path written = std::filesystem::absolute(path, error).lexically_normal();
    if (error) return path;
    if (!written.has_filename()) written = written.parent_path();  // "folder/" is the folder
    std::vector<std::filesystem::path> walks = {written};
    // Where the path leads: the deepest folder of it that exists, with every
    // link resolved, and the rest below it as written.
    std::filesystem::path existing = written;
    while (existing.has_relative_path() && ::access(existing.c_str(), F_OK) != 0) existing = existing.parent_path();
    if (char* resolved = ::realpath(existing.c_str(), nullptr)) {
        walks.push_back(std::filesystem::path(resolved) / written.lexically_relative(existing));
        std::free(resolved);
    }
    for (const std::filesystem::path& walk : walks) {
        for (std::filesystem::path at = walk.parent_path();; at = at.parent_path()) {
            if (others_may_swap_entries(at)) return at;
            if (!at.has_relative_path()) break;
        }
    }
    return std::nullopt;
}

bool name_is_free_for_user(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

Status create_private_directory_if_missing(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Error{system_error_text(errno)};
    return {};
}

}  // namespace ostrel::platform
