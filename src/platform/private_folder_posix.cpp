// The POSIX implementation of platform/private_folder.h.

#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace ostrel::platform {

namespace {

constexpr uid_t kAdministrator = 0;

bool trusted_owner(uid_t owner) { return owner == ::geteuid() || owner == kAdministrator; }

}  // namespace

Privacy privacy_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Privacy::missing : Privacy::not_private;
    if (S_ISLNK(info.st_mode)) {
        if (!trusted_owner(info.st_uid)) return Privacy::not_private;
        if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? Privacy::missing : Privacy::not_private;
    }
    const bool own = info.st_uid == ::geteuid();
    const bool others_may_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return own && !others_may_write ? Privacy::private_to_user : Privacy::not_private;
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
    const bool others_may_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return others_may_write && (info.st_mode & S_ISVTX) == 0;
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
