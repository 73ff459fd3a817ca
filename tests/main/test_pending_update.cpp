// The start-up re-check of a launcher that an earlier run staged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/launcher_main.h"
#include "settings/settings.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the bytes "staged".
constexpr const char* kStagedDigest = "8d906d61f92c9696387e566ecee255b733c79536074173a8eab915bad2d1fa28";

class PendingUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-pending");
        root_ = scratch_->path();
        scratch_->set_env("XDG_DATA_HOME", root_.string());
    }
    void TearDown() override { scratch_.reset(); }

    fs::path settings_file() const { return root_ / "OstrelLauncher" / "settings.json"; }

    Config with_pending(const fs::path& staged, std::string digest) const {
        Config config;
        config.installed_version = "2026-10-01";
        config.pending_launcher_update = PendingLauncherUpdate{"2.2.0", staged, std::move(digest)};
        return config;
    }

    // Runs the re-check and gives what start-up continues with.
    Config recheck(Config config) {
        clear_pending_launcher_update(config);
        EXPECT_EQ(config.pending_launcher_update, std::nullopt);
        return config;
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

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
        std::ofstream(staged) << "staged";
        const Config loaded = with_pending(staged, c.digest);
        const Config continued = recheck(loaded);

        EXPECT_EQ(fs::exists(staged), c.kept) << c.what;
        Config saved = loaded;
        saved.pending_launcher_update.reset();
        EXPECT_EQ(continued, saved) << c.what;
        EXPECT_EQ(load_config(settings_file()), saved) << c.what << ": the record is cleared on disk too";
    }
}

TEST_F(PendingUpdate, LeavesAFolderAndToleratesAMissingPath) {
    const fs::path folder = root_ / "staging";
    fs::create_directories(folder / "extract");
    recheck(with_pending(folder, kStagedDigest));
    EXPECT_TRUE(fs::exists(folder / "extract"));

    recheck(with_pending(root_ / "gone.exe", kStagedDigest));
    EXPECT_EQ(load_config(settings_file()).pending_launcher_update, std::nullopt);
}

TEST_F(PendingUpdate, RemovesALinkToNothing) {
    const fs::path link = root_ / "dangling.exe";
    fs::create_symlink(root_ / "nowhere", link);
    recheck(with_pending(link, kStagedDigest));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(PendingUpdate, WritesNothingWithoutARecord) {
    Config config;
    clear_pending_launcher_update(config);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_FALSE(fs::exists(root_ / "OstrelLauncher"));
}

}  // namespace
}  // namespace ostrel
