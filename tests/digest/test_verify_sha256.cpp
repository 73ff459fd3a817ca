/*
 * Checks verify_sha256 on files written into a scratch folder made for each test. It accepts a
 * published digest whatever its letter case or surrounding white space, hashes files longer than
 * one read buffer, and reports a mismatch using the trimmed, lower-cased expectation. Missing
 * paths, folders, FIFOs and device files are refused without blocking, while a link to a regular
 * file is followed. SetUp creates the scratch folder, write() places bytes in it and returns the
 * path, and TearDown releases it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "digest/verify_sha256.h"
#include "support/files.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc" and of no bytes at all.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class Sha256File : public ::testing::Test {
protected:
    // A fresh folder per test lets tests reuse names such as "abc" without meeting each other's
    // files.
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-sha");
        dir_ = scratch_->path();
    }
    void TearDown() override { scratch_.reset(); }
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = dir_ / name;
        test::write_file(path, bytes);
        return path;
    }
    // Held by pointer so it is made in SetUp and released in TearDown, not when the fixture is
    // constructed.
    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path dir_;
};

TEST_F(Sha256File, AcceptsThePublishedDigestInAnyFormItMayTake) {
    const fs::path abc = write("abc", "abc");
    const std::string upper = [] { std::string s = kAbc; for (auto& c : s) c = static_cast<char>(std::toupper(c)); return s; }();
    // Upper case, a trailing newline, spaces with CRLF, and a tab before with a non-ASCII sequence
    // after must all verify.
    for (const std::string& expected : {std::string(kAbc), upper, std::string(kAbc) + "\n", "  " + std::string(kAbc) + " \r\n",
                                        "\t" + std::string(kAbc) + "\xE2\x80\x83"}) {
        EXPECT_TRUE(verify_sha256(abc, expected).ok()) << expected;
    }
    EXPECT_TRUE(verify_sha256(write("empty", ""), kEmpty).ok());
}

TEST_F(Sha256File, ReadsPastOneBuffer) {
    // Three whole buffers and a few bytes more; digest computed independently.
    const fs::path big = write("big", std::string(8192 * 3 + 5, 'a'));
    // A hasher that kept only full buffers, or dropped the 5-byte tail, would give a different
    // digest.
    EXPECT_TRUE(verify_sha256(big, "8f9e6b602c6aaa77af63581d19204b43153c7a65e5bcf56ff8a4be7e98a1d88d").ok());
}

// A digest followed by a file name is not split off: the whole trimmed text is the expectation, so
// it mismatches. Empty, blank-only and 63-character expectations also fail as a mismatch rather
// than as a separate error.
TEST_F(Sha256File, ReportsAMismatchWithTheTrimmedLowerCasedExpectation) {
    const fs::path abc = write("abc", "abc");
    const struct {
        std::string expected;
        std::string shown;
    } cases[] = {
        {std::string(kEmpty), kEmpty},
        {std::string(kAbc) + "  abc.zip", std::string(kAbc) + "  abc.zip"},
        {"  ABC\n", "abc"},
        {"", ""},
        {" \t\n", ""},
        {"\xC3\x89" + std::string(kAbc).substr(1), "\xC3\xA9" + std::string(kAbc).substr(1)},  // É shown as é
        {std::string(kAbc).substr(0, 63), std::string(kAbc).substr(0, 63)},
    };
    for (const auto& c : cases) {
        Status result = verify_sha256(abc, c.expected);
        ASSERT_FALSE(result.ok()) << c.expected;
        EXPECT_EQ(result.error(), "checksum mismatch: expected " + c.shown + ", got " + kAbc);
    }
}

TEST_F(Sha256File, CannotOpenAMissingFileOrAFolder) {
    const fs::path missing = dir_ / "missing";
    Status result = verify_sha256(missing, kEmpty);
    ASSERT_FALSE(result.ok());
    // The rfind at position 0 is a prefix check; the rest of the message is the system's text for
    // the missing file.
    EXPECT_EQ(result.error().rfind("Failed to open " + missing.string() + ": ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("No such file"), std::string::npos) << result.error();

    // Opening a folder fails too. Only the prefix is checked, because the reason given may differ.
    Status folder = verify_sha256(dir_, kEmpty);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().rfind("Failed to open " + dir_.string() + ": ", 0), 0u) << folder.error();
}

// The start-up re-check reads a path from the settings: whatever stands there
// must neither hang the start (a FIFO without a writer) nor pass as a file.
TEST_F(Sha256File, RefusesAnythingButARegularFileAtOnce) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir_ / "link-to-abc";
    fs::create_symlink(write("abc", "abc"), link);
    struct Case {
        fs::path path;
        const char* expected;
        const char* failure;  // empty: the check passes
    };
    const Case cases[] = {
        {fifo, kEmpty, "Not a regular file"},
        {"/dev/null", kEmpty, "Not a regular file"},
        {link, kAbc, ""},  // a link to a file is followed, as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Run on another thread so that an open which blocks on a FIFO with no writer shows up as
        // a timeout instead of a hung test.
        auto checked = std::async(std::launch::async, [&] { return verify_sha256(c.path, c.expected); });
        if (checked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the blocked open go, so that the test can end.
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            FAIL() << "the check blocked";
        }
        Status result = checked.get();
        // An empty failure text marks the case that must pass.
        if (*c.failure == '\0') {
            EXPECT_TRUE(result.ok()) << result.error();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "Failed to open " + c.path.string() + ": " + c.failure);
        }
    }
}

}  // namespace
}  // namespace ostrel
