/*
 * Lets a root test process act as a second user: drop to a uid, hand files to it, run the helper
 * as it, find a group shared with another account, and open folders to everyone.
 */
#include "support/other_user.h"

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace ostrel::test {

namespace fs = std::filesystem;

bool can_act_as_other_user() { return ::geteuid() == 0; }

bool become_user(unsigned uid) {
    // Groups and gid can be changed only while the uid is still root, so setresuid comes last; the
    // first failure ends the chain.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

void give_to_user(const fs::path& path, unsigned uid) {
    const auto give = [uid](const fs::path& entry) { (void)::lchown(entry.c_str(), uid, uid); };
    give(path);
    std::error_code error;
    // symlink_status keeps a link to a folder from being walked.
    if (fs::symlink_status(path, error).type() != fs::file_type::directory) return;
    for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        give(it->path());
    }
}

bool as_user(unsigned uid, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{OSTREL_AS_USER_EXE, std::to_string(uid)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A helper killed by a signal or exiting non-zero counts as not done.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

unsigned group_with_another_member() {
    std::optional<gid_t> found;
    ::setpwent();
    while (const struct passwd* user = ::getpwent()) {
        if (user->pw_uid != ::geteuid() && user->pw_gid != ::getegid()) {
            found = user->pw_gid;
            break;
        }
    }
    ::endpwent();
    if (!found) throw std::runtime_error("the user database has no other account with a group of its own");
    return *found;
}

void make_shared_folder(const fs::path& folder, bool sticky) {
    fs::create_directories(folder);
    // Replaces the whole mode, so the umask applied at creation does not matter.
    fs::permissions(folder, sticky ? fs::perms::all | fs::perms::sticky_bit : fs::perms::all);
    // For /a/b/c this adds group and other search rights to /a/b and /a, keeping their other bits;
    // / is left alone.
    for (fs::path up = folder.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
        fs::permissions(up, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
}

}  // namespace ostrel::test
