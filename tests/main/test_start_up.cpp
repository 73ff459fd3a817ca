// The start-up sequence before the window, with a data folder that another
// local user can change: nothing in it is read, removed or written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "main/launcher_main.h"
#include "settings/settings.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kOtherUid;

// The fixture is skipped unless the test can act as a second user. It points XDG_DATA_HOME at
// share and TMPDIR at root/tmp, and writes the precious file, whose survival each test checks.
class StartUp : public ::testing::Test {
public:
    void SetUp() override {
        if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-start-up");
        root_ = scratch_->path();
        scratch_->set_env("XDG_DATA_HOME", share().string());
        scratch_->set_env("TMPDIR", (root_ / "tmp").string());
        fs::create_directories(root_ / "tmp");
        test::write_file(precious(), "the user's own");
    }
    void TearDown() override { scratch_.reset(); }

    fs::path share() const { return root_ / "share"; }
    fs::path data() const { return share() / "OstrelLauncher"; }
    fs::path precious() const { return root_ / "precious.txt"; }

    // A settings file that records a staged launcher at `staged`, with a
    // digest it cannot match.
    static std::string settings_recording_staged(const fs::path& staged) {
        Config config;
        config.installed_version = "2026-10-01";
        config.pending_launcher_update = PendingLauncherUpdate{"9.9.9", staged, std::string(64, '0')};
        return config_to_text(config).value();
    }
    // The settings file records the user's precious file as the staged launcher. A start-up that
    // read it and ran the re-check would therefore delete that file.
    std::string settings_naming_precious() const { return settings_recording_staged(precious()); }

    // A file of the user's own, two minutes old, of a name that the start-up
    // clean-up removes.
    static void leave_old_file(const fs::path& path) {
        test::write_file(path, "left");
        // Ageing the file by two minutes keeps the clean-up from taking it for work still under
        // way; the leftovers tests leave freshly written files alone.
        fs::last_write_time(path, fs::file_time_type::clock::now() - 2min);
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

// Each row makes the data folder unsafe in a different way. In the first, the other user owns it.
// In the second, the user owns it but its parent is shared without the sticky bit, so the error
// names the parent instead.
TEST_F(StartUp, ADataFolderThatIsNotTheUsersAloneIsNeitherReadNorChanged) {
    const struct {
        const char* what;
        std::function<void(StartUp&)> arrange;  // makes the data folder with the settings file in it
        std::function<fs::path(StartUp&)> named;
    } cases[] = {
        {"the other user made the data folder, 0777, in a sticky shared folder",
         [](StartUp& t) {
             test::make_shared_folder(t.share(), true);
             ASSERT_TRUE(test::as_user(kOtherUid, {"mkdir", t.data().string()}));
             ASSERT_TRUE(test::as_user(kOtherUid, {"plant", (t.data() / "settings.json").string(),
                                                   t.settings_naming_precious()}));
         },
         [](StartUp& t) { return t.data(); }},
        {"the user's own private data folder in a shared folder without the sticky bit",
         [](StartUp& t) {
             test::make_shared_folder(t.share(), false);
             fs::create_directory(t.data());
             fs::permissions(t.data(), fs::perms::owner_all);
             test::write_file(t.data() / "settings.json", t.settings_naming_precious());
         },
         [](StartUp& t) { return t.share(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row made, so each row starts from no share folder.
        test::remove_tree(share());
        c.arrange(*this);
        fs::create_directories(data() / "temp");
        // Leftovers of the user's own that a start with a trusted folder removes.
        const fs::path unfinished_save = data() / ".settings.json.5f3a9c0001";
        const fs::path old_archive = data() / "temp" / "ostrel-snapshot-1.zip";
        leave_old_file(unfinished_save);
        leave_old_file(old_archive);
        // The text is kept so the test can later prove that start-up wrote nothing to the file.
        const std::string settings = test::read_file(data() / "settings.json");

        // The qualified name is needed because the fixture class, also called StartUp, hides the
        // result type inside the test.
        const ostrel::StartUp start = start_up();

        ASSERT_FALSE(start.data_folder.ok());
        EXPECT_EQ(start.data_folder.error(), "Data folder " + c.named(*this).string() + " is not private to this user");
        // A default Config shows that nothing was taken from the settings file.
        EXPECT_EQ(start.config, Config{}) << "the settings file is not read";
        EXPECT_EQ(test::read_file(precious()), "the user's own");
        EXPECT_EQ(test::read_file(data() / "settings.json"), settings) << "nor written";
        EXPECT_TRUE(fs::exists(unfinished_save));
        EXPECT_TRUE(fs::exists(old_archive));
    }
}

// When the data folder and its temp folder are both 0700, start-up removes the old leftovers and
// reads the settings. It also runs the re-check, which deletes the staged file that fails its
// digest and clears the record in memory and on disk.
TEST_F(StartUp, APrivateDataFolderIsCleanedUpAndReadAndItsPendingRecordCleared) {
    fs::create_directories(data());
    fs::permissions(data(), fs::perms::owner_all);
    // The staged file lies under TMPDIR in folders the user owns, so the re-check is allowed to
    // remove it.
    const fs::path staged = root_ / "tmp" / "ostrel-launcher-update" / "ostrel-launcher";
    test::write_file(staged, "a staged launcher");
    test::write_file(data() / "settings.json", settings_recording_staged(staged));
    fs::create_directory(data() / "temp");
    fs::permissions(data() / "temp", fs::perms::owner_all);
    const fs::path unfinished_save = data() / ".settings.json.5f3a9c0001";
    const fs::path old_archive = data() / "temp" / "ostrel-snapshot-1.zip";
    leave_old_file(unfinished_save);
    leave_old_file(old_archive);

    const ostrel::StartUp start = start_up();

    EXPECT_TRUE(start.data_folder.ok()) << start.data_folder.error();
    EXPECT_FALSE(fs::exists(unfinished_save));
    EXPECT_FALSE(fs::exists(old_archive));
    EXPECT_FALSE(fs::exists(staged)) << "a staged file that fails its check goes";
    EXPECT_EQ(start.config.installed_version, "2026-10-01");
    EXPECT_EQ(start.config.pending_launcher_update, std::nullopt);
    EXPECT_EQ(load_config(data() / "settings.json").pending_launcher_update, std::nullopt);
}

}  // namespace
}  // namespace ostrel
