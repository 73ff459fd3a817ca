// A power cut right after an install or an update, with the data and
// temporary folders on a small ext4 whose power the test cuts
// (support/power_loss.h): the instance that settings.json names must be on
// disk whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "install/install_job.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/job_fixture.h"
#include "support/power_loss.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstallPowerLoss : public JobTest {
public:
    void SetUp() override {
        JobTest::SetUp();
        std::string why_not;
        disk_ = PowerLossDisk::create(root_ / "disk", 64, "", &why_not);
        if (!disk_) GTEST_SKIP() << why_not;
        setenv("XDG_DATA_HOME", (disk_->root() / "data").c_str(), 1);
        setenv("TMPDIR", (disk_->root() / "tmp").c_str(), 1);
        fs::create_directories(disk_->root() / "tmp");
    }
    void TearDown() override {
        disk_.reset();
        JobTest::TearDown();
    }

    fs::path disk_instances() const { return disk_->root() / "data" / "OstrelLauncher" / "instances"; }

    ReleaseInfo release_for(const std::string& version) {
        const std::string file = "ostrel-" + version + "-Win64.zip";
        serve(file, demo_product_zip(version, "Ostrel.app"));
        ReleaseInfo release;
        release.version = version;
        release.downloads.push_back(
            {"Windows", service_->url("/files/" + file), "windows", std::nullopt, service_->url("/files/" + file + ".sha256")});
        return release;
    }

    // The install, then the save that the window makes when it starts the
    // product, as after every Launch.
    void install_and_record(const std::string& version) {
        install_snapshot(channel_.sender, *repaint_, release_for(version), cancel_, InstallTimeouts{5s, 5s});
        const auto messages = without_progress(drain(channel_.receiver));
        ASSERT_EQ(messages.back(), WorkerMsg(msg::Launch{version})) << describe(messages);
        Config config;
        config.installed_version = version;
        ASSERT_TRUE(save_config(config).ok());
    }

    // The product's files as the archive of `version` holds them.
    static std::map<std::string, std::string> product_of(const std::string& version) {
        return {{"ImageJ-win64.exe", "#!/bin/sh\necho ImageJ-win64.exe " + version + "\n"},
                {"VERSION", version},
                {"ostrel-windows-x64-gui.exe", "#!/bin/sh\necho ostrel-windows-x64-gui.exe " + version + "\n"}};
    }

    std::unique_ptr<PowerLossDisk> disk_;
};

class TheRecordedSnapshotIsWholeAfterACut : public InstallPowerLoss, public ::testing::WithParamInterface<bool> {};

TEST_P(TheRecordedSnapshotIsWholeAfterACut, InEachCase) {
    const bool update = GetParam();
    SCOPED_TRACE(update ? "an update from A to B" : "a first install of B");
    if (!disk_) return;
    if (update) {
        install_and_record("A");
        // A is on disk as a long-running machine would have it.
        ASSERT_TRUE(platform::flush_file_system(disk_->root()).ok());
    }
    install_and_record("B");
    ASSERT_EQ(disk_->cut_power(), "");

    EXPECT_EQ(load_config(disk_->root() / "data" / "OstrelLauncher" / "settings.json").installed_version, "B");
    EXPECT_EQ(tree_of(disk_instances() / "snapshot"), product_of("B"));
    EXPECT_FALSE(fs::exists(disk_instances() / "snapshot-temp"));
}

INSTANTIATE_TEST_SUITE_P(InstallPowerLoss, TheRecordedSnapshotIsWholeAfterACut, ::testing::Values(false, true));

}  // namespace
}  // namespace ostrel::test
