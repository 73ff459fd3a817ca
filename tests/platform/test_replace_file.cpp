// replace_file between two file systems: /dev/shm is a tmpfs of its own on
// the machines this runs on, the temporary folder usually is not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class ReplaceFileAcrossDevices : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "ostrel-replace-file-" + std::to_string(platform::current_process_id()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        source_root_ = fs::path("/dev/shm") / name;
        target_root_ = fs::temp_directory_path() / name;
        std::error_code error;
        fs::create_directories(source_root_, error);
        fs::create_directories(target_root_);
        struct stat source_info {}, target_info {};
        if (error || ::stat(source_root_.c_str(), &source_info) != 0 ||
            ::stat(target_root_.c_str(), &target_info) != 0 || source_info.st_dev == target_info.st_dev) {
            GTEST_SKIP() << "/dev/shm and " << target_root_ << " lie on one file system here";
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(source_root_, ignored);
        fs::remove_all(target_root_, ignored);
    }

    fs::path source_root_, target_root_;
};

TEST_F(ReplaceFileAcrossDevices, CopiesTheFileWholeWithItsMode) {
    const fs::path from = source_root_ / "staged";
    const fs::path to = target_root_ / "launcher";
    const std::string content(300000, 'n');
    write_file(from, content);
    fs::permissions(from, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write_file(to, "old launcher");
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);

    const Status status = platform::replace_file(from, to);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(read_file(to), content);
    EXPECT_EQ(fs::status(to).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(entries_of(target_root_), std::set<std::string>{"launcher"}) << "no copy is left beside it";
    EXPECT_FALSE(fs::exists(from)) << "the file is moved, as a rename would";
}

TEST_F(ReplaceFileAcrossDevices, AFailureLeavesBothAsTheyWere) {
    // A folder with content at the target: the copy cannot be put in its place.
    const fs::path from = source_root_ / "staged";
    const fs::path to = target_root_ / "launcher";
    write_file(from, "new launcher");
    write_file(to / "inside", "kept");

    const Status status = platform::replace_file(from, to);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), platform::system_error_text(EISDIR));
    EXPECT_EQ(entries_of(target_root_), std::set<std::string>{"launcher"});
    EXPECT_EQ(read_file(to / "inside"), "kept");
    EXPECT_EQ(read_file(from), "new launcher");
}

// A copy cut short by a kill stays beside the launcher, up to its size;
// the next copy there removes it once no running copy can be writing it.
TEST_F(ReplaceFileAcrossDevices, ACopyRemovesTheCopiesOfKilledRuns) {
    const fs::path from = source_root_ / "staged";
    const fs::path to = target_root_ / "launcher";
    write_file(from, "new launcher");
    write_file(to, "old launcher");
    const fs::path killed = target_root_ / ".launcher.5f3a9c0001";
    const fs::path under_way = target_root_ / ".launcher.5f3a9c0002";
    write_file(killed, "half a launc");
    fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    write_file(under_way, "half a launc");

    const Status status = platform::replace_file(from, to);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(read_file(to), "new launcher");
    EXPECT_EQ(entries_of(target_root_), (std::set<std::string>{"launcher", under_way.filename().string()}));
}

TEST_F(ReplaceFileAcrossDevices, AMissingSourceIsTheRenamesError) {
    const fs::path to = target_root_ / "launcher";
    write_file(to, "old launcher");
    const Status status = platform::replace_file(source_root_ / "missing", to);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), platform::system_error_text(ENOENT));
    EXPECT_EQ(read_file(to), "old launcher");
}

}  // namespace
}  // namespace ostrel
