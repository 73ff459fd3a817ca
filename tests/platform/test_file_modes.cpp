// Making unpacked programs runnable, and what a start refuses, through the
// platform layer's one routine for each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/file.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "support/files.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class FileModes : public ::testing::Test {
protected:
    fs::path file(const std::string& name, unsigned mode) {
        const fs::path path = root_ / name;
        test::write_file(path, "#!/bin/sh\n");
        fs::permissions(path, static_cast<fs::perms>(mode));
        return path;
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    test::ScratchFolder scratch_{"ostrel-file-modes"};
    fs::path root_ = scratch_.path();
};

TEST_F(FileModes, MakeExecutableAddsOnlyTheGivenExecuteBits) {
    struct Case {
        unsigned before;
        std::uint32_t bits;
        unsigned after;
    };
    const Case cases[] = {
        {0644, platform::kOwnerExecute, 0744},
        {0600, 0111, 0711},
        {0640, 0011, 0651},
        {0755, 0100, 0755},       // already there: nothing changes
        {0444, 0100, 0544},       // read-only stays read-only
        {0644, 0100 | 0200, 0744},  // bits other than execute are no request
        {04644, 0100, 04744},     // the other mode bits stay
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = file("f" + std::to_string(n++), c.before);
        ASSERT_TRUE(platform::make_executable(path, c.bits).ok()) << std::oct << c.before;
        EXPECT_EQ(mode_of(path), c.after) << std::oct << c.before << " + " << c.bits;
    }
    const fs::path owner_only = file("default", 0600);
    ASSERT_TRUE(platform::make_executable(owner_only).ok());
    EXPECT_EQ(mode_of(owner_only), 0700u);
}

// A umask that takes the owner's own bits (0277) would leave folders the
// launcher cannot write in; one that gives the group write (002) folders
// that others may change.
TEST_F(FileModes, FoldersAreMadeForTheUserAloneWhateverTheUmask) {
    const struct {
        const char* how;
        std::function<Status(const fs::path&)> make;
    } makers[] = {
        {"create_private_directory", platform::create_private_directory},
        {"create_private_directories", platform::create_private_directories},
        {"create_private_directory_if_missing", platform::create_private_directory_if_missing},
    };
    int run = 0;
    for (const mode_t umask : {0277, 0077, 002}) {
        for (const auto& maker : makers) {
            SCOPED_TRACE(std::string(maker.how) + " under umask " + std::to_string(umask));
            const fs::path folder = root_ / ("folder-" + std::to_string(++run));
            const mode_t saved = ::umask(umask);
            const Status made = maker.make(folder);
            ::umask(saved);
            ASSERT_TRUE(made.ok()) << made.error();
            EXPECT_EQ(mode_of(folder), 0700u);
        }
    }
}

TEST_F(FileModes, MakeExecutableNeverFollowsALinkAndLeavesFoldersAlone) {
    const fs::path target = file("target", 0600);
    fs::create_symlink(target, root_ / "link");
    const Status through_link = platform::make_executable(root_ / "link", 0111);
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(mode_of(target), 0600u);

    fs::create_directory(root_ / "folder");
    fs::permissions(root_ / "folder", static_cast<fs::perms>(0700));
    EXPECT_TRUE(platform::make_executable(root_ / "folder", 0111).ok());
    EXPECT_EQ(mode_of(root_ / "folder"), 0700u);

    const Status missing = platform::make_executable(root_ / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(FileModes, AStartRefusesAFolderInTheSystemsWords) {
    fs::create_directory(root_ / "program");
    const Status started = platform::start_detached_process(root_ / "program", {});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Is a directory (os error 21)");
}

TEST(ReadStream, ReadsSeeksAndSizesWithoutMovingOnItsOwn) {
    const test::ScratchFolder scratch("ostrel-read-stream");
    const fs::path path = scratch / "stream";
    test::write_file(path, "0123456789");
    auto opened = platform::open_regular_file(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::FILE* stream = opened.value().get();
    char buffer[16] = {};

    ASSERT_TRUE(platform::seek_stream(stream, 6).ok());
    auto size = platform::stream_file_size(stream);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value(), 10u);
    auto tail = platform::read_stream(stream, buffer, sizeof buffer);  // short only at the end
    ASSERT_TRUE(tail.ok());
    EXPECT_EQ(std::string(buffer, tail.value()), "6789");
    auto after_end = platform::read_stream(stream, buffer, sizeof buffer);
    ASSERT_TRUE(after_end.ok());
    EXPECT_EQ(after_end.value(), 0u);

    ASSERT_TRUE(platform::seek_stream(stream, 2).ok());  // the end of file is no lasting state
    auto middle = platform::read_stream(stream, buffer, 3);
    ASSERT_TRUE(middle.ok());
    EXPECT_EQ(std::string(buffer, middle.value()), "234");
    fs::remove(path);
}

}  // namespace
}  // namespace ostrel
