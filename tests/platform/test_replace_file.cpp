// replace_file between two file systems: /dev/shm is a tmpfs of its own on
// the machines this runs on, the temporary folder usually is not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "support/files.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Returns the names of a folder's direct entries, dot-files included, as a set. The tests use it
// to see that nothing, such as a half-made copy, is left beside the target.
std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Puts the source folder under /dev/shm and the target folder under the usual temporary folder. It
// skips each test when both turn out to be on one device, because only differing st_dev values
// make the move cross file systems.
class ReplaceFileAcrossDevices : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // /dev/shm is the source's file system whatever TMPDIR says.
            const test::ScopedEnv tmpdir("TMPDIR", "/dev/shm");
            // The ScopedEnv lives in its own block so that TMPDIR is restored before target_ is
            // made. Without that, both folders would land in /dev/shm and every test would be
            // skipped.
            source_ = std::make_unique<test::ScratchFolder>("ostrel-replace-file");
        }
        target_ = std::make_unique<test::ScratchFolder>("ostrel-replace-file");
        source_root_ = source_->path();
        target_root_ = target_->path();
        // If either stat fails, the devices cannot be compared, so that also skips. A skip from
        // SetUp keeps the test body from running.
        struct stat source_info {}, target_info {};
        if (::stat(source_root_.c_str(), &source_info) != 0 ||
            ::stat(target_root_.c_str(), &target_info) != 0 || source_info.st_dev == target_info.st_dev) {
            GTEST_SKIP() << "/dev/shm and " << target_root_ << " lie on one file system here";
        }
    }
    void TearDown() override {
        source_.reset();
        target_.reset();
    }

    std::unique_ptr<test::ScratchFolder> source_, target_;
    fs::path source_root_, target_root_;
};

// The source gets mode 0750 and the old target 0600, so the mode that is found afterwards can only
// have come from the source. The content is 300000 bytes against the target's 12, so a prefix or a
// leftover tail would not match.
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
    // The directory must hold exactly one entry, so any temporary name that the copy used has been
    // removed or renamed away.
    EXPECT_EQ(entries_of(target_root_), std::set<std::string>{"launcher"}) << "no copy is left beside it";
    EXPECT_FALSE(fs::exists(from)) << "the file is moved, as a rename would";
}

// Writing to/inside makes the target a non-empty directory. replace_file must fail with EISDIR and
// leave both the directory and the source unchanged.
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
    // The killed copy is backdated two minutes, while under_way is brand new. Only the older one
    // may be removed, as the expected entries show.
    fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    write_file(under_way, "half a launc");

    const Status status = platform::replace_file(from, to);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(read_file(to), "new launcher");
    EXPECT_EQ(entries_of(target_root_), (std::set<std::string>{"launcher", under_way.filename().string()}));
}

// When the source is missing, the result must be ENOENT, and the old target keeps its content.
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
