// The start-up re-check of a launcher that an earlier run staged.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/launcher_main.h"
#include "settings/settings.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the bytes "staged".
constexpr const char* kStagedDigest = "8d906d61f92c9696387e566ecee255b733c79536074173a8eab915bad2d1fa28";

// The fixture points XDG_DATA_HOME at a fresh scratch folder, so the settings the re-check saves
// land under it, and it releases that folder in TearDown.
class PendingUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-pending");
        root_ = scratch_->path();
        scratch_->set_env("XDG_DATA_HOME", root_.string());
    }
    void TearDown() override { scratch_.reset(); }

    // This is where the settings are expected to be saved under that XDG_DATA_HOME; the tests read
    // it back with load_config to see what reached disk.
    fs::path settings_file() const { return root_ / "OstrelLauncher" / "settings.json"; }

    // installed_version is set alongside the record so that comparisons can show the rest of the
    // config passes through the re-check unchanged.
    Config with_pending(const fs::path& staged, std::string digest) const {
        Config config;
        config.installed_version = "2026-10-01";
        config.pending_launcher_update = PendingLauncherUpdate{"2.2.0", staged, std::move(digest)};
        return config;
    }

    // Runs the re-check and gives what start-up continues with.
    Config recheck(Config config) {
        // The config is changed in place. Whatever happens to the staged file, every test requires
        // the record to be gone afterwards.
        clear_pending_launcher_update(config);
        EXPECT_EQ(config.pending_launcher_update, std::nullopt);
        return config;
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

// Each row's continued config, and the config saved on disk, must equal the loaded one minus its
// record. The digest comparison ignores letter case.
TEST_F(PendingUpdate, KeepsOnlyAStagedFileThatPassesItsCheck) {
    const fs::path staged = root_ / "staged.exe";
    const struct {
        const char* what;
        std::string digest;
        bool kept;
    } cases[] = {
        {"matching digest", kStagedDigest, true},
        {"matching in capitals", "8D906D61F92C9696387E566ECEE255B733C79536074173A8EAB915BAD2D1FA28", true},
        {"other digest", std::string(64, '0'), false},
    };
    for (const auto& c : cases) {
        // The file is written again on every row, because an earlier row whose check failed has
        // deleted it.
        test::write_file(staged, "staged");
        const Config loaded = with_pending(staged, c.digest);
        const Config continued = recheck(loaded);

        EXPECT_EQ(fs::exists(staged), c.kept) << c.what;
        Config saved = loaded;
        saved.pending_launcher_update.reset();
        EXPECT_EQ(continued, saved) << c.what;
        EXPECT_EQ(load_config(settings_file()), saved) << c.what << ": the record is cleared on disk too";
    }
}

// A folder at the staged path is left with its contents, and a path that does not exist is no
// error; in both cases the record is still cleared.
TEST_F(PendingUpdate, LeavesAFolderAndToleratesAMissingPath) {
    const fs::path folder = root_ / "staging";
    fs::create_directories(folder / "extract");
    recheck(with_pending(folder, kStagedDigest));
    EXPECT_TRUE(fs::exists(folder / "extract"));

    recheck(with_pending(root_ / "gone.exe", kStagedDigest));
    EXPECT_EQ(load_config(settings_file()).pending_launcher_update, std::nullopt);
}

// symlink_status looks at the link itself, so this checks that a link naming nothing is removed,
// not just that its target is absent.
TEST_F(PendingUpdate, RemovesALinkToNothing) {
    const fs::path link = root_ / "dangling.exe";
    fs::create_symlink(root_ / "nowhere", link);
    recheck(with_pending(link, kStagedDigest));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// A record left from before a reboot names a staging folder in the shared
// temporary folder that no longer exists; another user may since have made
// one at its name. The staged file goes only when each folder on its way
// from the temporary folder is the user's own and no link.
TEST_F(PendingUpdate, RemovesOnlyThroughTheUsersOwnFolders) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as the second local user";
    const fs::path shared = root_ / "tmp";
    // This is a sticky shared folder, and TMPDIR makes it the temporary folder from which the
    // re-check walks to the staged file.
    test::make_shared_folder(shared, true);
    scratch_->set_env("TMPDIR", shared.string());
    const std::string exe = "ostrel-launcher-win64.exe";
    const auto as_other = [](std::vector<std::string> action) {
        ASSERT_TRUE(test::as_user(test::kOtherUid, action)) << action.at(0) << " " << action.back();
    };
    // Makes a folder with mode 0700, so that only the user can change what is in it.
    const auto own_folder = [](const fs::path& folder) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
    };
    using Plant = std::function<void(const fs::path& staging, const fs::path& users)>;
    const struct {
        const char* what;
        Plant plant;  // what stands at the staging folder's name; `users` is a folder of the user's
        bool removed;
    } cases[] = {
        {"the other user's folder, its extract a link to the user's folder",
         [&](const fs::path& staging, const fs::path& users) {
             // The other user's staging folder, whose extract is a link to the user's bin, where a
             // file of the same name sits. Removing through it would delete the user's own file.
             as_other({"mkdir", staging.string()});
             as_other({"link", (users / "bin").string(), (staging / "extract").string()});
         },
         false},
        {"the other user's link to the user's folder",
         [&](const fs::path& staging, const fs::path& users) { as_other({"link", users.string(), staging.string()}); },
         false},
        {"the other user's folders around a file of the user's",
         [&](const fs::path& staging, const fs::path&) {
             as_other({"mkdir", staging.string()});
             as_other({"mkdir", (staging / "extract").string()});
             // The staged file is the user's own, but the folders above it are the other user's,
             // so it must stay.
             test::write_file(staging / "extract" / exe, "the user's own");
         },
         false},
        {"the user's own folder, its extract a link",
         [&](const fs::path& staging, const fs::path& users) {
             own_folder(staging);
             fs::create_directory_symlink(users / "bin", staging / "extract");
         },
         false},
        {"the user's own folders",
         [&](const fs::path& staging, const fs::path&) {
             own_folder(staging);
             own_folder(staging / "extract");
             test::write_file(staging / "extract" / exe, "an unfinished copy");
         },
         true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row number gives every row its own staging folder and home folder, so rows cannot
        // see each other's files.
        const fs::path staging = shared / ("ostrel-launcher-update-2.2.0-" + std::to_string(++row));
        const fs::path users = root_ / "home" / std::to_string(row);
        // These are the user's files that a removal through a planted link would reach; both must
        // read unchanged afterwards.
        test::write_file(users / "bin" / exe, "the user's own");
        test::write_file(users / "extract" / exe, "the user's own");
        c.plant(staging, users);
        const fs::path staged = staging / "extract" / exe;

        recheck(with_pending(staged, kStagedDigest));

        EXPECT_EQ(fs::exists(fs::symlink_status(staged)), !c.removed);
        EXPECT_EQ(test::read_file(users / "bin" / exe), "the user's own");
        EXPECT_EQ(test::read_file(users / "extract" / exe), "the user's own");
        EXPECT_EQ(load_config(settings_file()).pending_launcher_update, std::nullopt) << "the record goes all the same";
    }
}

// After a reboot another user may make the staging folder, or a link in it,
// lead to a huge file of theirs: hashing it held up every start before the
// window. Nothing that another user could change is opened, let alone read.
TEST_F(PendingUpdate, NeverOpensAFileThatAnotherUserCouldHavePutThere) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as the second local user";
    const fs::path shared = root_ / "tmp";
    test::make_shared_folder(shared, true);
    scratch_->set_env("TMPDIR", shared.string());
    const fs::path theirs = root_ / "theirs";
    // The other user's file carries the content whose digest matches the record, so a re-check
    // that opened it would find it valid.
    test::write_file(theirs / "huge", "staged");  // its digest is the record's
    test::give_to_user(theirs, test::kOtherUid);
    const std::string exe = "ostrel-launcher-win64.exe";
    const auto as_other = [](std::vector<std::string> action) {
        ASSERT_TRUE(test::as_user(test::kOtherUid, action)) << action.at(0) << " " << action.back();
    };
    const struct {
        const char* what;
        std::function<void(const fs::path& staging)> plant;
    } cases[] = {
        {"the other user's folders and link",
         [&](const fs::path& staging) {
             as_other({"mkdir", staging.string()});
             as_other({"mkdir", (staging / "extract").string()});
             as_other({"link", (theirs / "huge").string(), (staging / "extract" / exe).string()});
         }},
        {"the other user's link in the user's own folders",
         [&](const fs::path& staging) {
             fs::create_directories(staging / "extract");
             fs::create_symlink(theirs / "huge", staging / "extract" / exe);
             // The folders are the user's own, but lchown hands the link itself to the other user.
             ASSERT_EQ(::lchown((staging / "extract" / exe).c_str(), test::kOtherUid, test::kOtherUid), 0);
         }},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path staging = shared / ("ostrel-launcher-update-2.2.0-" + std::to_string(++row));
        c.plant(staging);
        // A non-blocking inotify watch on the other user's file records any open or read of it
        // during the re-check. A read that fails after the re-check therefore means no event was
        // queued.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, (theirs / "huge").c_str(), IN_OPEN | IN_ACCESS), 0);

        recheck(with_pending(staging / "extract" / exe, kStagedDigest));

        // The buffer is aligned for inotify_event, as reading events into it requires.
        alignas(struct inotify_event) char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "the other user's file was opened";
        ::close(watch);
        EXPECT_EQ(load_config(settings_file()).pending_launcher_update, std::nullopt);
        EXPECT_EQ(test::read_file(theirs / "huge"), "staged");
    }
}

// With no record, nothing is saved and not even the data folder is created.
TEST_F(PendingUpdate, WritesNothingWithoutARecord) {
    Config config;
    clear_pending_launcher_update(config);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_FALSE(fs::exists(root_ / "OstrelLauncher"));
}

}  // namespace
}  // namespace ostrel
