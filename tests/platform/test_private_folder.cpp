// What the launcher asks of the platform before it trusts a folder or a file
// with what it will run: who may change a folder, names another user holds,
// files created anew through nothing that stands at their name, and the start
// of the very file that was checked.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PathControl;
using platform::PathUse;
using test::read_file;
using test::write_file;

// lchown changes the entry itself and never what a link names, so a link given away here stays
// pointing where it did. A failed ASSERT inside this void helper ends only the helper, not the
// calling test.
void give_to_other_user(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), test::kOtherUid, test::kOtherUid), 0) << path;
}

// Each test runs in a fresh scratch folder, root_, which TearDown drops again. Because GTEST_SKIP
// in SetUp keeps the body from running, no test below checks for a second user itself.
class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-private-folder");
        root_ = scratch_->path();
    }
    void TearDown() override { scratch_.reset(); }

    // A folder made anew at `name` with `mode`, owned by the other user when asked.
    fs::path folder(const std::string& name, fs::perms mode, bool theirs = false) {
        // create_directory leaves an existing folder as it is. The mode is set afterwards, so the
        // umask cannot trim it, and ownership is changed last.
        const fs::path path = root_ / name;
        fs::create_directory(path);
        fs::permissions(path, mode);
        if (theirs) give_to_other_user(path);
        return path;
    }

    // A folder of mode 0775 whose group has a member besides the user.
    fs::path shared_group_folder(const std::string& name) {
        // Owner rwx, group rwx, others r-x, which is 0775.
        const fs::path path = folder(name, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                               fs::perms::others_exec);
        // A uid of -1 leaves the owner as it is and switches only the group. This is an EXPECT, so
        // the path is returned even when the chown fails.
        EXPECT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), test::group_with_another_member()), 0) << path;
        return path;
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

// What the walk answers, as "verdict entry" ("controlled" alone when it is).
std::string judged(const PathControl& control) {
    // Each verdict maps to a fixed word, followed by the entry where the walk stopped. For
    // not_made, the error text comes after a colon, for example "not made /x/file: " and the
    // ENOTDIR text.
    switch (control.verdict) {
        case PathControl::Verdict::controlled:
            return "controlled";
        case PathControl::Verdict::missing:
            return "missing " + control.entry.string();
        case PathControl::Verdict::foreign:
            return "foreign " + control.entry.string();
        case PathControl::Verdict::not_made:
            return "not made " + control.entry.string() + ": " + control.error;
    }
    // Reached only for a verdict value outside the four named above.
    return "?";
}

// Grants by access control list, as setfacl(1) takes it ("u:4001:rwx").
void grant(const fs::path& path, const std::string& entry) {
    // The path goes to the shell inside single quotes. std::system returns 0 only when setfacl
    // exits with 0, so a system without it fails here with the hint about the package.
    const std::string command = "setfacl -m " + entry + " '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (the acl package)";
}

// Each path is judged twice, once for each PathUse. The two answers differ only for the user's own
// 1777 folder: it may hold entries, but it is not private itself.
TEST_F(PrivateFolder, EachEntryIsJudgedForWhatTheLauncherUsesItFor) {
    const fs::perms owner = fs::perms::owner_all;
    const fs::perms readable = owner | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    // Both links lead to the same 0700 folder. Only the owner of the link itself differs between
    // the two, and that alone decides the verdict.
    const fs::path own_link = root_ / "own-link";
    fs::create_directory_symlink(folder("linked", owner), own_link);
    const fs::path their_link = root_ / "their-link";
    fs::create_directory_symlink(root_ / "linked", their_link);
    give_to_other_user(their_link);
    // A group with no member, but no group of the owner's own: not the
    // owner's primary group, nor named after the owner.
    const struct group* tty = ::getgrnam("tty");
    ASSERT_NE(tty, nullptr) << "the system's group tty";
    const fs::path other_group = folder("own-770-tty", owner | fs::perms::group_all);
    // The folder is 0770 in a group with no members. It is still expected to be refused, because
    // the group is not the user's own.
    ASSERT_EQ(::chown(other_group.c_str(), static_cast<uid_t>(-1), tty->gr_gid), 0);
    const fs::path acl_write = folder("own-acl-write", owner);
    // The mode bits stay 0700, so only the access control list gives the other user write access,
    // and only a check of that list can refuse it. The read-only grant below is expected to be
    // accepted.
    grant(acl_write, "u:" + std::to_string(test::kOtherUid) + ":rwx");
    const fs::path acl_read = folder("own-acl-read", owner | fs::perms::group_read | fs::perms::group_exec);
    grant(acl_read, "u:" + std::to_string(test::kOtherUid) + ":rx");
    const struct {
        const char* what;
        fs::path path;
        bool private_entry, folder_for_entries;  // controlled when used so
    } cases[] = {
        {"own, 0700", folder("own-700", owner), true, true},
        {"own, 0755", folder("own-755", readable), true, true},
        {"own, a group with another member may write", shared_group_folder("own-775-shared"), false, false},
        {"own, the user's own group may write", folder("own-775", readable | fs::perms::group_write), true, true},
        {"own, a group with no member that is not the user's may write", other_group, false, false},
        {"own, another user may write by access control list", acl_write, false, false},
        {"own, another user may read by access control list", acl_read, true, true},
        {"own, 0777", folder("own-777", fs::perms::all), false, false},
        {"own, 1777", folder("own-1777", fs::perms::all | fs::perms::sticky_bit), false, true},
        {"theirs, 0700", folder("theirs-700", owner, true), false, false},
        {"theirs, 1777", folder("theirs-1777", fs::perms::all | fs::perms::sticky_bit, true), false, false},
        {"the user's own link to a private folder", own_link, true, true},
        {"another user's link to a private folder", their_link, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal is expected to name the checked path itself as the foreign entry, not
        // something below or above it.
        const std::string refused = "foreign " + c.path.string();
        EXPECT_EQ(judged(platform::control_of(c.path, PathUse::private_entry)),
                  c.private_entry ? "controlled" : refused);
        EXPECT_EQ(judged(platform::control_of(c.path, PathUse::folder_for_entries)),
                  c.folder_for_entries ? "controlled" : refused);
    }
    // When a path lies under a folder that does not exist, the verdict names the first missing
    // folder, root_/missing, not the deeper "below".
    EXPECT_EQ(judged(platform::control_of(root_ / "missing" / "below", PathUse::private_entry)),
              "missing " + (root_ / "missing").string());
}

// The user's own group here is root's, which no other account has: a group
// of one's own, as systems with umask 002 give each user.
TEST_F(PrivateFolder, AFileTheUsersOwnGroupMayWriteIsTrustedAndNoOtherGroupsIs) {
    const fs::path own_group = root_ / "own-group";
    const fs::path shared_group = root_ / "shared-group";
    // Both files get mode 0774 and root's own group. Only shared_group is then moved to a group
    // that has another member.
    for (const fs::path& path : {own_group, shared_group}) {
        write_file(path, "program");
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    }
    ASSERT_EQ(::chown(shared_group.c_str(), static_cast<uid_t>(-1), test::group_with_another_member()), 0);

    // With the same mode bits, the group alone decides: root's own group is accepted, while the
    // shared one gets kFileWritableByOthersText.
    EXPECT_TRUE(platform::own_file_identity(own_group).ok());
    const Result<platform::FileIdentity> refused = platform::own_file_identity(shared_group);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), platform::kFileWritableByOthersText);
}

// Each case builds above-N/share/OstrelLauncher and changes only above-N, two levels up. A verdict
// that names above-N shows the walk judges every ancestor, not just the data folder.
TEST_F(PrivateFolder, TheFirstFolderOnTheWayInWhichAnotherUserMayRenameEntriesIsNamed) {
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* what;
        // For example, 1777 is expected to pass because the sticky bit is set, while 0777 without
        // it is expected to be named.
        fs::perms mode;  // of the folder two levels above the data folder
        bool theirs;
        bool shared_group;
        std::string acl;  // granted too, when not empty
        bool named;
    } cases[] = {
        {"0755, the user's", readable, false, false, "", false},
        {"1777, the user's", fs::perms::all | fs::perms::sticky_bit, false, false, "", false},
        {"0777, the user's", fs::perms::all, false, false, "", true},
        {"0755, another user's", readable, true, false, "", true},
        {"0775, a group with another member", readable | fs::perms::group_write, false, true, "", true},
        {"0775, the user's own group", readable | fs::perms::group_write, false, false, "", false},
        {"0755, another user may write by access control list", readable, false, false,
         "u:" + std::to_string(test::kOtherUid) + ":rwx", true},
    };
    // A counter gives each case its own folder, so a mode or owner changed by one case never
    // reaches the next. The third case, for example, uses above-3.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path above = root_ / ("above-" + std::to_string(++run));
        const fs::path data = above / "share" / "OstrelLauncher";
        fs::create_directories(data);
        // Only the top folder gets the case's mode. The two levels below keep the mode
        // create_directories gave them.
        fs::permissions(above, c.mode);
        if (c.theirs) give_to_other_user(above);
        if (c.shared_group) {
            ASSERT_EQ(::chown(above.c_str(), static_cast<uid_t>(-1), test::group_with_another_member()), 0);
        }
        // The grant goes on top of mode 0755. Only the access control list gives the other user
        // write access there.
        if (!c.acl.empty()) grant(above, c.acl);
        // Expected: "foreign above-N" when the case is named, otherwise "controlled".
        EXPECT_EQ(judged(platform::control_of(data, PathUse::private_entry)),
                  c.named ? "foreign " + above.string() : "controlled");
        // A data folder not made yet is judged by the folders that exist.
        EXPECT_EQ(judged(platform::control_of(data / "not-yet" / "OstrelLauncher", PathUse::private_entry)),
                  c.named ? "foreign " + above.string() : "missing " + (data / "not-yet").string());
    }
}

// A link is only as safe as its owner and the folders on the way to it, and
// so is every folder on the way to what it names: any of them could be used
// to point the path elsewhere.
TEST_F(PrivateFolder, EveryLinkOnTheWayAndEveryFolderItLeadsThroughIsJudged) {
    // root_/real is a 0700 folder of the user's own. Most links below lead into it, so only the
    // way there varies.
    const fs::path real = folder("real", fs::perms::owner_all);
    fs::create_directory(real / "OstrelLauncher");
    const fs::path open_to_all = folder("open", fs::perms::all);
    // The link is the user's own and leads to a private folder. It still sits in a 0777 folder
    // where others could replace it, so the verdict is expected to name that folder.
    fs::create_directory_symlink(real, open_to_all / "link");
    fs::create_directories(open_to_all / "inside" / "OstrelLauncher");
    // This link lies in root_ and is the user's own, but what it leads through is the 0777 folder.
    // The verdict is expected to name that folder, not the link.
    fs::create_directory_symlink(open_to_all / "inside", root_ / "safe-link");
    // The user's link to another user's link, in another user's folder, to
    // the user's own folder: the other user may point it elsewhere at any time.
    const fs::path attacker = folder("attacker", fs::perms::owner_all | fs::perms::others_exec, true);
    fs::create_directory(attacker / "pub");
    fs::create_directory_symlink(real, attacker / "pub" / "link");
    test::give_to_user(attacker, test::kOtherUid);
    fs::create_directory_symlink(attacker / "pub" / "link", root_ / "chain");
    fs::create_directory_symlink(real, root_ / "their-link");
    give_to_other_user(root_ / "their-link");
    // "../real" resolves against root_/own, so it reaches root_/real. Every step on the way is the
    // user's own and private, so the expected verdict is controlled.
    fs::create_directory_symlink("../real", folder("own", fs::perms::owner_all) / "relative");
    // loop-a and loop-b name each other. The verdict is expected to name loop-a, the first link on
    // the way, as foreign.
    fs::create_directory_symlink(root_ / "loop-b", root_ / "loop-a");
    fs::create_directory_symlink(root_ / "loop-a", root_ / "loop-b");
    const struct {
        const char* what;
        fs::path path;
        std::string expected;
    } cases[] = {
        {"a safe link in a folder open to all", open_to_all / "link" / "OstrelLauncher", "foreign " + open_to_all.string()},
        {"a safe link into a folder open to all", root_ / "safe-link" / "OstrelLauncher",
         "foreign " + open_to_all.string()},
        {"a link through another user's folder", root_ / "chain" / "OstrelLauncher", "foreign " + attacker.string()},
        {"another user's link", root_ / "their-link" / "OstrelLauncher", "foreign " + (root_ / "their-link").string()},
        {"the user's own relative link", root_ / "own" / "relative" / "OstrelLauncher", "controlled"},
        {"links that lead to each other", root_ / "loop-a" / "OstrelLauncher", "foreign " + (root_ / "loop-a").string()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judged(platform::control_of(c.path, PathUse::private_entry)), c.expected) << c.what;
    }
}

// A folder missing at the check may be made by another user before the
// launcher makes it; what stands there then is judged, never taken as made.
TEST_F(PrivateFolder, AFolderMadeOnTheWayIsJudgedLikeAnyOther) {
    const fs::path shared = root_ / "shared";
    test::make_shared_folder(shared, true);
    const fs::path data = shared / "missing" / "OstrelLauncher";
    // At this point the walk sees shared/missing as absent and reports it.
    EXPECT_EQ(judged(platform::control_of(data, PathUse::private_entry)), "missing " + (shared / "missing").string());
    // The other user now makes the folder, between the check above and the making below.
    ASSERT_TRUE(test::as_user(test::kOtherUid, {"mkdir", (shared / "missing").string()}));

    // The walk is expected to refuse the folder it did not make itself and to create nothing below
    // it.
    EXPECT_EQ(judged(platform::make_controlled_folders(data, PathUse::private_entry)),
              "foreign " + (shared / "missing").string());
    EXPECT_FALSE(fs::exists(data));

    // Made by the walk itself: for the user alone, whatever the umask.
    const mode_t saved = ::umask(0277);
    const PathControl made = platform::make_controlled_folders(shared / "mine" / "OstrelLauncher", PathUse::private_entry);
    ::umask(saved);
    EXPECT_EQ(judged(made), "controlled");
    for (const fs::path& at : {shared / "mine", shared / "mine" / "OstrelLauncher"}) {
        EXPECT_EQ(fs::status(at).permissions(), fs::perms::owner_all) << at;
    }
    test::write_file(shared / "file", "");
    // A plain file where a folder should be gives not_made with the ENOTDIR text, naming that
    // file.
    EXPECT_EQ(judged(platform::make_controlled_folders(shared / "file" / "OstrelLauncher", PathUse::private_entry)),
              "not made " + (shared / "file").string() + ": " + platform::system_error_text(ENOTDIR));
}

TEST_F(PrivateFolder, OnlyAFileThatTheUserAloneControlsIsOpened) {
    const fs::path own = folder("own", fs::perms::owner_all);
    write_file(own / "file", "staged");
    write_file(own / "theirs", "planted");
    give_to_other_user(own / "theirs");
    write_file(own / "open", "staged");
    // Adds write access for others on top of the mode write_file left, making that the only
    // difference from own/file.
    fs::permissions(own / "open", fs::perms::others_write, fs::perm_options::add);
    // The link is the user's own and names the user's own file in a private folder, yet it is
    // expected to be refused with ELOOP.
    fs::create_symlink(own / "file", own / "link");
    const fs::path open_to_all = folder("open-to-all", fs::perms::all);
    write_file(open_to_all / "file", "staged");
    const struct {
        fs::path path;
        std::string error;  // empty: opened
    } cases[] = {
        {own / "file", ""},
        {own / "theirs", platform::kFileOfOtherUserText},
        {own / "open", platform::kFileWritableByOthersText},
        {own / "link", platform::system_error_text(ELOOP)},
        {own / "missing", platform::system_error_text(ENOENT)},
        {open_to_all / "file", platform::folder_not_private_text(open_to_all)},
    };
    for (const auto& c : cases) {
        Result<platform::ReadStream> opened = platform::open_controlled_file(c.path);
        // An empty error stands for "opened", so one comparison checks both outcomes.
        EXPECT_EQ(opened.ok() ? "" : opened.error(), c.error) << c.path;
    }
}

// The self-update's staged copy moves itself over the launcher; a hard link
// to this test program stands in for it here.
TEST_F(PrivateFolder, OnlyTheProgramThatRunsIsMoved) {
    const fs::path own = folder("own", fs::perms::owner_all);
    const fs::path open_to_all = folder("open-to-all", fs::perms::all);
    std::error_code linked;
    // A hard link cannot span two file systems, so a failure here skips the test instead of
    // failing it.
    fs::create_hard_link(fs::canonical("/proc/self/exe"), own / "program", linked);
    if (linked) GTEST_SKIP() << "this program and " << own << " lie on two file systems: " << linked.message();
    // The same inode as own/program, reached through a folder open to all.
    fs::create_hard_link(own / "program", open_to_all / "program");
    // A different inode from the running program, which is expected to give kFileReplacedText.
    write_file(own / "other", "another program");
    const fs::path target = root_ / "target";
    const struct {
        fs::path from;
        std::string error;  // empty: moved
    } cases[] = {
        {own / "other", platform::kFileReplacedText},
        {open_to_all / "program", platform::folder_not_private_text(open_to_all)},
        {own / "program", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // The target is rewritten before each case, because a successful move replaces it.
        write_file(target, "old launcher");
        const Status moved = platform::replace_file_with_running_program(c.from, target);
        EXPECT_EQ(moved.ok() ? "" : moved.error(), c.error);
        // On success the source name is gone and the target no longer holds the old text; on
        // refusal both stay as they were.
        EXPECT_EQ(fs::exists(c.from), !c.error.empty());
        EXPECT_EQ(read_file(target) == "old launcher", !c.error.empty());
    }
}

// A missing name or a regular file of the user's own counts as free. Another user's file, a link
// (even to the user's own file) and a fifo do not.
TEST_F(PrivateFolder, ANameIsFreeWhenNothingOrALeftoverOfTheUsersOwnStandsThere) {
    write_file(root_ / "own", "leftover");
    write_file(root_ / "theirs", "planted");
    give_to_other_user(root_ / "theirs");
    fs::create_symlink(root_ / "own", root_ / "own-link");
    ::mkfifo((root_ / "fifo").c_str(), 0600);
    const struct {
        const char* name;
        bool free;
    } cases[] = {{"missing", true}, {"own", true}, {"theirs", false}, {"own-link", false}, {"fifo", false}};
    // For example, "own-link" names the user's own leftover, but it is still expected to be
    // reported as taken.
    for (const auto& c : cases) EXPECT_EQ(platform::name_is_free_for_user(root_ / c.name), c.free) << c.name;
}

TEST_F(PrivateFolder, AFileCreatedAnewNeverWritesThroughWhatStoodAtItsName) {
    // The victim is rewritten before each case. The final check shows that none of the
    // arrangements wrote through to it.
    const fs::path victim = root_ / "victim.txt";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> arrange;
        std::string error;  // empty: the create succeeds
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, ""},
        {"an earlier file of the user's", [](const fs::path& at) { write_file(at, "earlier"); }, ""},
        {"a hard link to the user's file", [&](const fs::path& at) { fs::create_hard_link(victim, at); }, ""},
        {"a link", [&](const fs::path& at) { fs::create_symlink(victim, at); }, platform::system_error_text(EEXIST)},
        {"another user's file",
         [](const fs::path& at) {
             write_file(at, "planted");
             give_to_other_user(at);
         },
         platform::system_error_text(EEXIST)},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, platform::system_error_text(EISDIR)},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(victim, "the victim's own");
        // Each case gets its own name, from file-1 to file-6, so what one case arranged never
        // stands in the next.
        const fs::path at = root_ / ("file-" + std::to_string(++run));
        c.arrange(at);
        auto created = platform::OutputFile::create_anew(at);
        if (c.error.empty()) {
            ASSERT_TRUE(created.ok()) << created.error();
            ASSERT_TRUE(created.value().write_all("new", 3).ok());
            ASSERT_TRUE(created.value().close().ok());
            EXPECT_EQ(read_file(at), "new");
        } else {
            ASSERT_FALSE(created.ok());
            EXPECT_EQ(created.error(), c.error);
        }
        EXPECT_EQ(read_file(victim), "the victim's own");
    }
}

TEST_F(PrivateFolder, OnlyTheVeryFileThatWasCheckedIsStarted) {
    const fs::path record = root_ / "started";
    // The script writes its name and arguments into record. For example, program("genuine") run
    // with {"an argument"} leaves "genuine an argument" and a newline.
    const auto program = [&](const std::string& who) {
        return "#!/bin/sh\necho " + who + " \"$@\" > '" + record.string() + "'\n";
    };
    const struct {
        const char* what;
        std::function<void(const fs::path&)> tamper;
        std::string error;  // empty: the genuine program starts
    } cases[] = {
        {"untouched", [](const fs::path&) {}, ""},
        {"another program renamed over it",
         [&](const fs::path& at) {
             write_file(at.string() + ".other", program("other"));
             fs::permissions(at.string() + ".other", fs::perms::owner_all);
             // The rename puts a new inode with the same owner and mode 0700 at the name. Only the
             // identity taken earlier tells it apart.
             fs::rename(at.string() + ".other", at);
         },
         platform::kFileReplacedText},
        {"a link to it in its place",
         [&](const fs::path& at) {
             // The checked file moves aside and a link to it takes its name. The content is still
             // genuine, yet the start is expected to be refused with ELOOP.
             fs::rename(at, at.string() + ".moved");
             fs::create_symlink(at.string() + ".moved", at);
         },
         platform::system_error_text(ELOOP)},
        {"now another user's", [](const fs::path& at) { give_to_other_user(at); }, platform::kFileOfOtherUserText},
        {"now writable by others",
         [](const fs::path& at) { fs::permissions(at, fs::perms::others_write, fs::perm_options::add); },
         platform::kFileWritableByOthersText},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is removed first, so output from an earlier case cannot satisfy this one.
        fs::remove(record);
        const fs::path at = root_ / ("program-" + std::to_string(++run));
        write_file(at, program("genuine"));
        fs::permissions(at, fs::perms::owner_all);
        // The identity is taken before tampering, and start_detached_own_file compares what it
        // finds at the name against it.
        auto identity = platform::own_file_identity(at);
        ASSERT_TRUE(identity.ok()) << identity.error();
        c.tamper(at);
        Status started = platform::start_detached_own_file(at, identity.value(), {"an argument"});
        if (c.error.empty()) {
            ASSERT_TRUE(started.ok()) << started.error();
            // A detached start returns before the script has run. Polling for up to 3000 times 10
            // ms, 30 seconds in all, waits for the record to fill.
            for (int i = 0; i < 3000 && read_file(record).empty(); ++i) std::this_thread::sleep_for(10ms);
            EXPECT_EQ(read_file(record), "genuine an argument\n");
        } else {
            ASSERT_FALSE(started.ok());
            EXPECT_EQ(started.error(), c.error);
            // After a refusal, the test waits briefly before checking that no record appeared.
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(fs::exists(record)) << "nothing was started";
        }
    }
}

}  // namespace
}  // namespace ostrel
