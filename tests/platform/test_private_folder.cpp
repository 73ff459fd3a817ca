// What the launcher asks of the platform before it trusts a folder or a file
// with what it will run: who may change a folder, names another user holds,
// files created anew through nothing that stands at their name, and the start
// of the very file that was checked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
using platform::Privacy;
using test::read_file;
using test::write_file;

void give_to_other_user(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), test::kOtherUid, test::kOtherUid), 0) << path;
}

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
        const fs::path path = root_ / name;
        fs::create_directory(path);
        fs::permissions(path, mode);
        if (theirs) give_to_other_user(path);
        return path;
    }

    // A folder of mode 0775 whose group has a member besides the user.
    fs::path shared_group_folder(const std::string& name) {
        const fs::path path = folder(name, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                               fs::perms::others_exec);
        EXPECT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), test::group_with_another_member()), 0) << path;
        return path;
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

TEST_F(PrivateFolder, OnlyTheUsersOwnFoldersThatNoOneElseMayWriteArePrivate) {
    const fs::perms owner = fs::perms::owner_all;
    const fs::perms readable = owner | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    const fs::path own_link = root_ / "own-link";
    fs::create_directory_symlink(folder("linked", owner), own_link);
    const fs::path their_link = root_ / "their-link";
    fs::create_directory_symlink(root_ / "linked", their_link);
    give_to_other_user(their_link);
    const struct {
        const char* what;
        fs::path path;
        Privacy privacy;
        bool others_may_swap;
    } cases[] = {
        {"nothing there", root_ / "missing", Privacy::missing, false},
        {"own, 0700", folder("own-700", owner), Privacy::private_to_user, false},
        {"own, 0755", folder("own-755", readable), Privacy::private_to_user, false},
        {"own, a group with another member may write", shared_group_folder("own-775-shared"),
         Privacy::not_private, true},
        {"own, the user's own group may write", folder("own-775", readable | fs::perms::group_write),
         Privacy::private_to_user, false},
        {"own, 0777", folder("own-777", fs::perms::all), Privacy::not_private, true},
        {"own, 1777", folder("own-1777", fs::perms::all | fs::perms::sticky_bit), Privacy::not_private, false},
        {"theirs, 0700", folder("theirs-700", owner, true), Privacy::not_private, true},
        {"theirs, 1777", folder("theirs-1777", fs::perms::all | fs::perms::sticky_bit, true), Privacy::not_private,
         true},
        {"the user's own link to a private folder", own_link, Privacy::private_to_user, false},
        {"another user's link to a private folder", their_link, Privacy::not_private, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::privacy_of(c.path), c.privacy) << c.what;
        EXPECT_EQ(platform::others_may_swap_entries(c.path), c.others_may_swap) << c.what;
    }
}

// The user's own group here is root's, which no other account has: a group
// of one's own, as systems with umask 002 give each user.
TEST_F(PrivateFolder, AFileTheUsersOwnGroupMayWriteIsTrustedAndNoOtherGroupsIs) {
    const fs::path own_group = root_ / "own-group";
    const fs::path shared_group = root_ / "shared-group";
    for (const fs::path& path : {own_group, shared_group}) {
        write_file(path, "program");
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    }
    ASSERT_EQ(::chown(shared_group.c_str(), static_cast<uid_t>(-1), test::group_with_another_member()), 0);

    EXPECT_TRUE(platform::own_file_identity(own_group).ok());
    const Result<platform::FileIdentity> refused = platform::own_file_identity(shared_group);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), platform::kFileWritableByOthersText);
}

TEST_F(PrivateFolder, TheFirstSharedParentIsTheFolderAboveInWhichAnotherUserMayRenameEntries) {
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* what;
        fs::perms mode;  // of the folder two levels above the data folder
        bool theirs;
        bool shared_group;
        bool named;
    } cases[] = {
        {"0755, the user's", readable, false, false, false},
        {"1777, the user's", fs::perms::all | fs::perms::sticky_bit, false, false, false},
        {"0777, the user's", fs::perms::all, false, false, true},
        {"0755, another user's", readable, true, false, true},
        {"0775, a group with another member", readable | fs::perms::group_write, false, true, true},
        {"0775, the user's own group", readable | fs::perms::group_write, false, false, false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path above = root_ / ("above-" + std::to_string(++run));
        const fs::path data = above / "share" / "OstrelLauncher";
        fs::create_directories(data);
        fs::permissions(above, c.mode);
        if (c.theirs) give_to_other_user(above);
        if (c.shared_group) {
            ASSERT_EQ(::chown(above.c_str(), static_cast<uid_t>(-1), test::group_with_another_member()), 0);
        }
        EXPECT_EQ(platform::first_shared_parent(data), c.named ? std::optional<fs::path>(above) : std::nullopt);
        // A data folder not made yet is judged by the folders that exist.
        EXPECT_EQ(platform::first_shared_parent(data / "not-yet" / "OstrelLauncher"),
                  c.named ? std::optional<fs::path>(above) : std::nullopt);
    }
}

TEST_F(PrivateFolder, TheFirstSharedParentIsFoundOnBothSidesOfALink) {
    // The path as written passes through a 0777 folder to a link that leads
    // to a safe place; the other path leads through a safe link into a 0777
    // folder. Either folder could be used to swap the data folder.
    const fs::path open_to_all = folder("open", fs::perms::all);
    const fs::path safe = folder("safe", fs::perms::owner_all);
    fs::create_directories(safe / "OstrelLauncher");
    fs::create_directory_symlink(safe, open_to_all / "link");
    EXPECT_EQ(platform::first_shared_parent(open_to_all / "link" / "OstrelLauncher"), open_to_all);

    fs::create_directories(open_to_all / "inside" / "OstrelLauncher");
    fs::create_directory_symlink(open_to_all / "inside", root_ / "safe-link");
    EXPECT_EQ(platform::first_shared_parent(root_ / "safe-link" / "OstrelLauncher"), open_to_all);
}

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
    for (const auto& c : cases) EXPECT_EQ(platform::name_is_free_for_user(root_ / c.name), c.free) << c.name;
}

TEST_F(PrivateFolder, AFileCreatedAnewNeverWritesThroughWhatStoodAtItsName) {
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
             fs::rename(at.string() + ".other", at);
         },
         platform::kFileReplacedText},
        {"a link to it in its place",
         [&](const fs::path& at) {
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
        fs::remove(record);
        const fs::path at = root_ / ("program-" + std::to_string(++run));
        write_file(at, program("genuine"));
        fs::permissions(at, fs::perms::owner_all);
        auto identity = platform::own_file_identity(at);
        ASSERT_TRUE(identity.ok()) << identity.error();
        c.tamper(at);
        Status started = platform::start_detached_own_file(at, identity.value(), {"an argument"});
        if (c.error.empty()) {
            ASSERT_TRUE(started.ok()) << started.error();
            for (int i = 0; i < 3000 && read_file(record).empty(); ++i) std::this_thread::sleep_for(10ms);
            EXPECT_EQ(read_file(record), "genuine an argument\n");
        } else {
            ASSERT_FALSE(started.ok());
            EXPECT_EQ(started.error(), c.error);
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(fs::exists(record)) << "nothing was started";
        }
    }
}

}  // namespace
}  // namespace ostrel
