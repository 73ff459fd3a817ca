// Making unpacked programs runnable, the modes of the files the launcher
// creates, what a start refuses, and reading files, through the platform
// layer's one routine for each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "platform/file.h"
#include "platform/file_lock.h"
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

// Under umask 0277 every file used to come out read-only to its own user
// (0400): a lock file that its user could not open for writing again, a
// settings file that could not be written in place.
TEST_F(FileModes, CreatedFilesGetTheirModeWhateverTheUmask) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> create;
        unsigned mode;
    } cases[] = {
        {"a private new file",
         [](const fs::path& path) { ASSERT_TRUE(platform::OutputFile::create_new_private(path).ok()); }, 0600},
        {"a new file", [](const fs::path& path) { ASSERT_TRUE(platform::OutputFile::create_new(path).ok()); }, 0644},
        {"a file made anew",
         [](const fs::path& path) { ASSERT_TRUE(platform::OutputFile::create_anew(path).ok()); }, 0644},
        {"a lock file",
         [](const fs::path& path) {
             auto lock = platform::FileLock::try_lock_exclusive(path);
             ASSERT_TRUE(lock.ok() && lock.value().has_value());
         },
         0600},
        // What the umask leaves of 0644, with the owner's read and write.
        {"a first atomic write",
         [](const fs::path& path) { ASSERT_TRUE(platform::write_file_atomically(path, "{}").ok()); }, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = root_ / "created";
        fs::remove(path);
        const mode_t saved = ::umask(0277);
        c.create(path);
        ::umask(saved);
        EXPECT_EQ(mode_of(path), c.mode);
    }
}

// The bytes this thread has read through read(2) so far (the kernel's own
// count; reading it adds to it).
std::uint64_t bytes_read_by_this_thread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// A file larger than the bound is told by one byte beyond it: the read
// stops there, not a whole buffer later.
TEST(ReadRegularFile, ReadsAtMostOneByteBeyondTheBound) {
    const test::ScratchFolder scratch("ostrel-read-regular-file");
    const fs::path path = scratch / "file";
    const struct {
        std::size_t bound;
        std::size_t size;
        bool fits;
    } cases[] = {
        {0, 0, true},          {0, 1, false},         {10, 10, true},        {10, 11, false},
        {16384, 16384, true},  {16384, 16385, false}, {20000, 20000, true},  {20000, 20001, false},
        {1 << 20, 1 << 20, true}, {1 << 20, (1 << 20) + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.bound));
        std::string bytes(c.size, 'x');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        test::write_file(path, bytes);
        const Result<std::string> read = platform::read_regular_file(path, c.bound);
        if (c.fits) {
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(read.value(), bytes);
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), platform::kFileTooLargeText);
        }
    }

    const std::uint64_t first_look = bytes_read_by_this_thread();
    const std::uint64_t look = bytes_read_by_this_thread() - first_look;
    if (first_look == 0) GTEST_SKIP() << "the kernel counts no bytes read here";
    for (const std::size_t bound : {std::size_t{0}, std::size_t{100}, std::size_t{16384}, std::size_t{30000}}) {
        SCOPED_TRACE("bound " + std::to_string(bound));
        test::write_file(path, std::string(bound + 100000, 'x'));
        const std::uint64_t before = bytes_read_by_this_thread();
        EXPECT_FALSE(platform::read_regular_file(path, bound).ok());
        const std::uint64_t consumed = bytes_read_by_this_thread() - before - look;
        EXPECT_EQ(consumed, bound + 1);
    }
}

// Another launcher's download is held from its creation: a new file at its
// name leaves it alone, and only a leftover that nobody holds is replaced.
TEST(CreateNewPrivate, LeavesAHeldFileAtTheNameAlone) {
    const test::ScratchFolder scratch("ostrel-create-new-private");
    const fs::path path = scratch / "archive.zip";
    Result<platform::OutputFile> first = platform::OutputFile::create_new_private(path);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first.value().write_all("first", 5).ok());
    EXPECT_TRUE(platform::is_held(path)) << "held from the create on";

    Result<platform::OutputFile> second = platform::OutputFile::create_new_private(path);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "File exists (os error 17)");
    EXPECT_EQ(test::read_file(path), "first");

    {
        // Held beyond the file's close, as a download holds its archive
        // while it is checked and unpacked.
        Result<platform::FileLock> hold = first.value().hold();
        ASSERT_TRUE(hold.ok()) << hold.error();
        ASSERT_TRUE(first.value().close().ok());
        EXPECT_TRUE(platform::is_held(path));
        EXPECT_FALSE(platform::OutputFile::create_new_private(path).ok());
        EXPECT_EQ(test::read_file(path), "first");
    }
    EXPECT_FALSE(platform::is_held(path));

    // No longer held: a leftover, replaced by a file of its own.
    Result<platform::OutputFile> third = platform::OutputFile::create_new_private(path);
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_EQ(test::read_file(path), "");
}

// The removal of a held file by its identity takes only that file: what
// took its name since stays.
TEST(RemoveOwnFile, ByIdentityLeavesAnotherFileAtTheName) {
    const test::ScratchFolder scratch("ostrel-remove-own-file");
    const fs::path path = scratch / "archive.zip";
    Result<platform::OutputFile> mine = platform::OutputFile::create_new_private(path);
    ASSERT_TRUE(mine.ok()) << mine.error();
    const platform::FileIdentity identity = mine.value().identity();
    // Held, the file keeps its identity for itself even once it has lost
    // its name.
    Result<platform::FileLock> hold = mine.value().hold();
    ASSERT_TRUE(hold.ok()) << hold.error();
    ASSERT_TRUE(mine.value().close().ok());

    fs::remove(path);
    test::write_file(path, "another launcher's");
    platform::remove_own_file(path, identity);
    EXPECT_EQ(test::read_file(path), "another launcher's");

    Result<platform::FileIdentity> now = platform::own_file_identity(path);
    ASSERT_TRUE(now.ok()) << now.error();
    platform::remove_own_file(path, now.value());
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace ostrel
