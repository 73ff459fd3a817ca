#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "paths/paths.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kIntervalsFrom1601To1970 = 116444736000000000ULL;
std::uint64_t at_unix_seconds(std::uint64_t seconds) { return kIntervalsFrom1601To1970 + seconds * 10'000'000ULL; }

TEST(UtcTimestamp, FollowsTheCalendar) {
    const struct {
        std::uint64_t unix_seconds;
        const char* expected;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"},
        {1709251200, "2024-03-01T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},   // 2000 is a leap year
        {4107542399, "2100-02-28T23:59:59Z"},  // 2100 is not
        {4107542400, "2100-03-01T00:00:00Z"},
        {1767582249, "2026-01-05T03:04:09Z"},
        {1798761599, "2026-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(at_unix_seconds(c.unix_seconds)), c.expected);
}

TEST(UtcTimestamp, DropsFractionsAndClampsBefore1970) {
    EXPECT_EQ(format_utc_timestamp(at_unix_seconds(59) + 9'999'999), "1970-01-01T00:00:59Z");
    EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc_timestamp(kIntervalsFrom1601To1970 - 1), "1970-01-01T00:00:00Z");
}

TEST(UtcTimestamp, NowHasTheFixedShape) {
    const std::string now = utc_timestamp_now();
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
    EXPECT_GE(now, "2026-");
}

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-paths");
        root_ = scratch_->path();
        scratch_->set_env("XDG_DATA_HOME", root_.string());
        // The cases change HOME too; it comes back with the folder's end.
        if (const char* home = std::getenv("HOME")) scratch_->set_env("HOME", std::string(home));
        else scratch_->set_env("HOME", std::nullopt);
    }
    void TearDown() override { scratch_.reset(); }
    // Sets or unsets a variable for one case; the folder's end puts both back.
    static void set_env(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

TEST_F(DataFolder, LivesInTheUsersDataFolder) {
    EXPECT_EQ(data_dir(), root_ / "OstrelLauncher");
    EXPECT_EQ(settings_path(), root_ / "OstrelLauncher" / "settings.json");
    EXPECT_EQ(snapshot_dir(), root_ / "OstrelLauncher" / "instances" / "snapshot");

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", root_.c_str(), 1);
    EXPECT_EQ(data_dir(), root_ / ".local" / "share" / "OstrelLauncher");
}

TEST_F(DataFolder, FallsBackToTheWorkingFolder) {
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(data_dir(), fs::path(".") / "OstrelLauncher");
}

// A base whose name is not UTF-8 cannot be written into settings.json, so it
// is passed over like an unset one.
TEST_F(DataFolder, PassesOverBasesThatAreNotUtf8) {
    const std::string bad = root_.string() + "/x\xFFy";
    const std::string good = root_.string();
    const struct {
        const char* name;
        std::optional<std::string> xdg, home;
        fs::path expected;
    } cases[] = {
        {"XDG_DATA_HOME not UTF-8", bad, good, root_ / ".local" / "share" / "OstrelLauncher"},
        {"both not UTF-8", bad, bad, fs::path(".") / "OstrelLauncher"},
        {"HOME not UTF-8, no XDG_DATA_HOME", std::nullopt, bad, fs::path(".") / "OstrelLauncher"},
        {"an overlong form", root_.string() + "/\xC0\xAF", good, root_ / ".local" / "share" / "OstrelLauncher"},
        {"an encoded surrogate", root_.string() + "/\xED\xA0\x80", std::nullopt, fs::path(".") / "OstrelLauncher"},
        {"UTF-8 beyond ASCII is kept", root_.string() + "/\xC3\xA9", bad, fs::path(root_.string() + "/\xC3\xA9") / "OstrelLauncher"},
    };
    for (const auto& c : cases) {
        set_env("XDG_DATA_HOME", c.xdg);
        set_env("HOME", c.home);
        EXPECT_EQ(data_dir(), c.expected) << c.name;
    }
}

TEST_F(DataFolder, SnapshotInstalledOnlyForAFolder) {
    EXPECT_FALSE(snapshot_installed());
    fs::create_directories(snapshot_dir().parent_path());
    test::write_file(snapshot_dir(), "not a folder");
    EXPECT_FALSE(snapshot_installed());
    fs::remove(snapshot_dir());
    fs::create_directory(snapshot_dir());
    EXPECT_TRUE(snapshot_installed());
    // A link to a folder counts: links are followed.
    fs::remove(snapshot_dir());
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", snapshot_dir());
    EXPECT_TRUE(snapshot_installed());
}

// Every folder above the data folder must be one that no other user can
// rename entries of: the user's or the administrator's, and open for writing
// to others only with the sticky bit.
TEST_F(DataFolder, AFolderAboveItThatAnotherUserCanChangeIsNamed) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const fs::path home = root_ / "home";
    const fs::path share = home / "share";
    const struct {
        const char* what;
        fs::path folder;  // given the mode and owner below
        fs::perms mode;
        unsigned owner;
        bool refused;
    } cases[] = {
        {"the parent open to all without the sticky bit", share, fs::perms::all, 0, true},
        {"the parent open to all with the sticky bit", share, fs::perms::all | fs::perms::sticky_bit, 0, false},
        {"a folder two levels up open to all", home, fs::perms::all, 0, true},
        {"the parent the other user's", share, readable, test::kOtherUid, true},
        {"a folder two levels up the other user's, sticky", home, fs::perms::all | fs::perms::sticky_bit,
         test::kOtherUid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::remove_tree(home);
        fs::create_directories(share / "OstrelLauncher" / "temp");
        fs::permissions(share / "OstrelLauncher", fs::perms::owner_all);
        setenv("XDG_DATA_HOME", share.c_str(), 1);
        fs::permissions(c.folder, c.mode);
        ASSERT_EQ(::chown(c.folder.c_str(), c.owner, c.owner), 0);
        const Status checked = check_data_folders();
        if (c.refused) {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error(), "Data folder " + c.folder.string() + " is not private to this user");
        } else {
            EXPECT_TRUE(checked.ok()) << checked.error();
        }
    }
}

// A data folder that an earlier version made under umask 002 on a system
// that gives each user a group of their own (here root's, which no other
// account has): its group may write it, and no one else is in that group.
TEST_F(DataFolder, AnInheritedFolderThatOnlyTheUsersOwnGroupMayWriteIsTheUsers) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const fs::perms group_writable = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                     fs::perms::others_exec;
    const fs::path data = data_dir();
    for (const fs::path& folder : {data, data / "instances", snapshot_dir(), private_temp_dir()}) {
        fs::create_directories(folder);
        fs::permissions(folder, group_writable);
    }
    EXPECT_TRUE(check_data_folders().ok()) << check_data_folders().error();

    ASSERT_EQ(::chown(snapshot_dir().c_str(), static_cast<uid_t>(-1), test::group_with_another_member()), 0);
    const Status shared = check_data_folders();
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error(), "Data folder " + snapshot_dir().string() + " is not private to this user");
}

// Each folder that the check covers, given to another user in turn, is named:
// a folder left out of the check would hold what the launcher runs.
TEST_F(DataFolder, EveryFolderItUsesIsChecked) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const fs::path data = data_dir();
    const fs::path instances = data / "instances";
    for (const fs::path& theirs : {data, instances, snapshot_dir(), instances / "snapshot-temp",
                                   instances / "snapshot-old", private_temp_dir()}) {
        SCOPED_TRACE(theirs);
        test::remove_tree(data);
        for (const fs::path& folder : {snapshot_dir(), instances / "snapshot-temp", instances / "snapshot-old",
                                       private_temp_dir()}) {
            fs::create_directories(folder);
        }
        ASSERT_TRUE(check_data_folders().ok()) << check_data_folders().error();
        ASSERT_EQ(::chown(theirs.c_str(), test::kOtherUid, test::kOtherUid), 0);
        const Status checked = check_data_folders();
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), "Data folder " + theirs.string() + " is not private to this user");
    }
}

// A folder on the way that did not exist at the check, made by another user
// before the launcher makes its data folder in it.
TEST_F(DataFolder, AFolderAnotherUserMakesAfterTheCheckIsRefusedWhenTheLauncherMakesItsOwn) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const fs::path shared = root_ / "shared";
    test::make_shared_folder(shared, true);
    setenv("XDG_DATA_HOME", (shared / "later" / "share").c_str(), 1);
    ASSERT_TRUE(check_data_folders().ok()) << check_data_folders().error();
    ASSERT_TRUE(test::as_user(test::kOtherUid, {"mkdir", (shared / "later").string()}));

    const Status made = ensure_private_folder(private_temp_dir());
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "Data folder " + (shared / "later").string() + " is not private to this user");
    EXPECT_FALSE(fs::exists(data_dir()));
}

// The system's temporary folder holds what the launcher downloads and then
// checks, unpacks or runs: trusted only when no other user can swap its
// entries or anything on the way to it.
TEST_F(DataFolder, TheTemporaryFolderIsTrustedOnlyWhenNoOtherUserCanChangeIt) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const fs::path sticky = root_ / "sticky";
    test::make_shared_folder(sticky, true);
    fs::create_directories(sticky / "mine");
    const fs::path open = root_ / "open";
    test::make_shared_folder(open, false);
    fs::create_directories(open / "mine");
    const fs::path theirs = root_ / "theirs";
    fs::create_directories(theirs / "mine");
    ASSERT_EQ(::chown(theirs.c_str(), test::kOtherUid, test::kOtherUid), 0);
    fs::create_directory_symlink(sticky, root_ / "their-link");
    ASSERT_EQ(::lchown((root_ / "their-link").c_str(), test::kOtherUid, test::kOtherUid), 0);
    const struct {
        const char* what;
        fs::path tmpdir;
        bool trusted;
    } cases[] = {
        {"sticky and open to all, as /tmp", sticky, true},
        {"the user's own inside a sticky folder", sticky / "mine", true},
        {"open to all without the sticky bit", open, false},
        {"the user's own inside a folder open to all", open / "mine", false},
        {"the user's own inside another user's folder", theirs / "mine", false},
        {"another user's link to a sticky folder", root_ / "their-link", false},
        {"missing", root_ / "missing", false},
    };
    for (const auto& c : cases) {
        scratch_->set_env("TMPDIR", c.tmpdir.string());
        EXPECT_EQ(temp_dir_is_trusted(), c.trusted) << c.what;
    }
}

}  // namespace
}  // namespace ostrel
