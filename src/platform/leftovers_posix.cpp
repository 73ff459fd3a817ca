// The POSIX implementation of platform/leftovers.h.

#include "platform/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix_io.h"

namespace ostrel::platform {

namespace {

// The lower-case hex digits after the target's name: the random part gives
// at least one, the counter four more.
constexpr std::size_t kMinHexDigits = 5;
constexpr std::size_t kMaxHexDigits = 16 + 4;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::chrono::nanoseconds since_epoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

namespace posix {

// The lock is taken here too, so a launcher that locks the file afterwards
// finds it still at its name or gone, never removed from under its lock.
void remove_unless_held(int dir, const char* name, const struct stat& looked) {
    // Open for writing: on NFS the lock below is a whole-file fcntl lock,
    // which is refused exclusively on a file open for reading only, and
    // nothing would ever go there. A file that its owner made read-only is
    // opened for reading instead; it goes all the same where locks are
    // flock's own.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd file(::openat(dir, name, O_RDWR | kFlags));
    if (file.get() < 0 && errno == EACCES) file.reset(::openat(dir, name, O_RDONLY | kFlags));
    struct stat opened {};
    const FileIdentity expected = identity_of(looked);
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || identity_of(opened) != expected) return;
    if (lock_exclusively(file.get(), false) != 0) return;
    struct stat at_name {};
    if (::fstatat(dir, name, &at_name, AT_SYMLINK_NOFOLLOW) != 0 || identity_of(at_name) != expected) return;
    // unlinkat removes the entry itself, never what a link names: should
    // someone swap the file for a link after the look, the link goes.
    (void)::unlinkat(dir, name, 0);
}

}  // namespace posix

void remove_own_leftovers(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& is_leftover,
                          std::chrono::nanoseconds min_age) {
    ::DIR* stream = ::opendir(folder.c_str());
    if (stream == nullptr) return;
    // The names first, then the removals, so that the listing does not see
    // the folder change under it.
    std::vector<std::string> names;
    while (const ::dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && is_leftover(name)) names.emplace_back(name);
    }

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int dir = ::dirfd(stream);
    const uid_t me = ::geteuid();
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != me) continue;
        if (since_epoch(now) - since_epoch(info.st_mtim) < min_age) continue;
        // A download or a check that has been at work for longer than the
        // age rule allows holds its file.
        posix::remove_unless_held(dir, name.c_str(), info);
    }
    ::closedir(stream);
}

std::string new_file_name_beside(std::string_view target_name, std::uint64_t random, std::uint16_t counter) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%llx%04x", static_cast<unsigned long long>(random),
                  static_cast<unsigned>(counter));
    return "." + std::string(target_name) + suffix;
}

bool is_new_file_name_beside(std::string_view name, std::string_view target_name) {
    if (target_name.empty() || name.size() < 2 + target_name.size() || name[0] != '.' ||
        name.substr(1, target_name.size()) != target_name || name[1 + target_name.size()] != '.') {
        return false;
    }
    const std::string_view digits = name.substr(2 + target_name.size());
    if (digits.size() < kMinHexDigits || digits.size() > kMaxHexDigits) return false;
    for (char c : digits) {
        if (!is_lower_hex(c)) return false;
    }
    return true;
}

void remove_leftovers_beside(const std::filesystem::path& target) {
    const std::string target_name = target.filename().string();
    if (target_name.empty()) return;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    remove_own_leftovers(
        folder, [&](std::string_view name) { return is_new_file_name_beside(name, target_name); }, kLeftoverAge);
}

}  // namespace ostrel::platform
