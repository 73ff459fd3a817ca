// What outlasts a power cut: the flushes of the platform layer, and
// replace_file, on a small ext4 whose power the test cuts (support/power_loss.h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/file.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/power_loss.h"
#include "support/scratch.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// Compares without printing a file of many bytes in full.
::testing::AssertionResult holds(const fs::path& path, const std::string& bytes) {
    const std::string found = read_file(path);
    if (found == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << found.size() << " bytes, not the " << bytes.size()
                                         << " written";
}

// Written and closed, never flushed: the page cache holds it.
void write_unflushed(const fs::path& path, const std::string& bytes) {
    auto file = platform::OutputFile::create_anew(path);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file.value().write_all(bytes.data(), bytes.size()).ok());
    ASSERT_TRUE(file.value().close().ok());
}

// A settings save's flush: it commits the file system's journal, and with it
// every rename made before it, whether or not the renamed files' content is
// on disk yet.
void flush_something_else(const fs::path& folder) {
    ASSERT_TRUE(platform::write_file_atomically(folder / "settings.json", "{}").ok());
}

class PowerLoss : public ::testing::Test {
protected:
    void mount(const std::string& options = "") {
        scratch_ = std::make_unique<ScratchFolder>("ostrel-power-loss");
        std::string why_not;
        disk_ = PowerLossDisk::create(scratch_->path(), 32, options, &why_not);
        if (!disk_) GTEST_SKIP() << why_not;
    }
    void cut_power() {
        const std::string failed = disk_->cut_power();
        ASSERT_EQ(failed, "");
    }
    void TearDown() override {
        disk_.reset();
        scratch_.reset();
    }

    std::unique_ptr<ScratchFolder> scratch_;
    std::unique_ptr<PowerLossDisk> disk_;
};

// The harness itself: without it dropping what was not flushed, every test
// below would pass for nothing.
TEST_F(PowerLoss, OnlyWhatWasFlushedSurvives) {
    mount();
    if (!disk_) return;
    const fs::path folder = disk_->root() / "files";
    fs::create_directories(folder);
    ASSERT_TRUE(platform::flush_file_system(disk_->root()).ok());
    const std::string bytes(100000, 'x');

    write_unflushed(folder / "lost", bytes);
    {
        auto file = platform::OutputFile::create_anew(folder / "flushed");
        ASSERT_TRUE(file.ok()) << file.error();
        ASSERT_TRUE(file.value().write_all(bytes.data(), bytes.size()).ok());
        const Status flushed = file.value().flush();
        ASSERT_TRUE(flushed.ok()) << flushed.error();
    }
    const Status folder_flushed = platform::flush_directory(folder);
    ASSERT_TRUE(folder_flushed.ok()) << folder_flushed.error();
    cut_power();

    EXPECT_TRUE(holds(folder / "flushed", bytes));
    EXPECT_FALSE(holds(folder / "lost", bytes)) << "the cut keeps what was only in memory";
}

// A whole tree of new files and folders put on disk at once.
struct TreeFlush {
    const char* what;
    Status (*flush)(const fs::path&);
};

class PowerLossTree : public PowerLoss, public ::testing::WithParamInterface<TreeFlush> {};

TEST_P(PowerLossTree, FlushingTheFileSystemKeepsEveryFileAndFolder) {
    const TreeFlush& c = GetParam();
    SCOPED_TRACE(c.what);
    mount();
    if (!disk_) return;
    const fs::path tree = disk_->root() / "tree";
    const auto file = [&](int i) { return tree / ("d" + std::to_string(i % 4)) / "e" / ("f" + std::to_string(i)); };
    const auto bytes = [](int i) { return std::string(5000 + i, static_cast<char>('a' + i % 26)); };
    for (int i = 0; i < 20; ++i) {
        fs::create_directories(file(i).parent_path());
        write_unflushed(file(i), bytes(i));
    }
    fs::create_symlink("d0", tree / "link");
    const Status flushed = c.flush(tree);
    ASSERT_TRUE(flushed.ok()) << flushed.error();
    cut_power();

    for (int i = 0; i < 20; ++i) EXPECT_TRUE(holds(file(i), bytes(i)));
    EXPECT_EQ(fs::read_symlink(tree / "link"), "d0");
}

INSTANTIATE_TEST_SUITE_P(Flushes, PowerLossTree,
                         ::testing::Values(TreeFlush{"one flush of the file system", platform::flush_file_system}));

TEST(Flush, NamesTheFailure) {
    EXPECT_EQ(platform::flush_directory("/nonexistent-ostrel-folder").error(), platform::system_error_text(ENOENT));
    EXPECT_EQ(platform::flush_file_system("/nonexistent-ostrel-folder").error(), platform::system_error_text(ENOENT));
}

// The self-update's move of the staged launcher over the old one, with the
// staged file unpacked moments before and never flushed. noauto_da_alloc
// keeps ext4 from flushing a file renamed over another on its own, which
// other file systems never do.
TEST_F(PowerLoss, AReplacedFileIsWholeAfterACut) {
    mount("noauto_da_alloc");
    if (!disk_) return;
    const struct {
        const char* what;
        fs::path staged_folder;
    } cases[] = {
        {"on the same file system", disk_->root() / "staging"},
        {"from another file system", scratch_->path() / "staging"},
    };
    const fs::path app = disk_->root() / "app";
    const std::string new_launcher = "#!/bin/sh\n# new launcher\n" + std::string(200000, '#') + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app);
        fs::create_directories(app);
        fs::create_directories(c.staged_folder);
        const fs::path target = app / "ostrel-launcher";
        write_unflushed(target, "old launcher");
        ASSERT_TRUE(platform::flush_file_system(disk_->root()).ok());
        write_unflushed(c.staged_folder / "staged", new_launcher);

        const Status replaced = platform::replace_file(c.staged_folder / "staged", target);
        ASSERT_TRUE(replaced.ok()) << replaced.error();
        flush_something_else(disk_->root());
        cut_power();

        EXPECT_TRUE(holds(target, new_launcher));
        EXPECT_FALSE(fs::exists(c.staged_folder / "staged"));
    }
}

}  // namespace
}  // namespace ostrel::test
