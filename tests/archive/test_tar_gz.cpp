// The tar.gz path of archive extraction: the unpack rules, links, long
// names, sparse files, permissions, and entries that try to leave the
// destination.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "archive/archive.h"
#include "platform/platform.h"
#include "support/archive_builders.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

// The fixture archives are found under the source tree that the OSTREL_SOURCE_DIR macro names.
const fs::path kFixtures = fs::path(OSTREL_SOURCE_DIR) / "tests/archive/fixtures";
constexpr std::uint64_t kStamp = 1622548800;  // 2021-06-01T12:00:00Z, the fixtures' time

// Converts through file_clock::to_sys to whole seconds since the Unix epoch, so the result can be
// compared with the seconds stored in tar headers such as kStamp.
std::int64_t mtime_of(const fs::path& p) {
    using namespace std::chrono;
    auto t = file_clock::to_sys(fs::last_write_time(p));
    return duration_cast<seconds>(t.time_since_epoch()).count();
}

// Gzips the raw tar bytes, writes them into the scratch folder and extracts into its destination.
// The default name ends in .tar.gz, so extract_archive takes the tar.gz path.
Status extract_tgz(const Scratch& s, const std::string& tar, const std::string& name = "a.tar.gz") {
    return extract_archive(s.put(name, gzip(tar)), s.dest());
}

// The message carries the canonical destination, not the path as passed, so the expectation
// resolves it the same way.
std::string outside_message(const Scratch& s) {
    return "Failed to extract tar.gz: trying to unpack outside of destination path: " +
           fs::canonical(s.dest()).string();
}

TEST(ExtractTarGz, UnpacksWhatGnuTarWrites) {
    // The same checks run against both fixtures, one written in GNU format and one in pax format.
    for (const char* fixture : {"gnu.tar.gz", "pax.tar.gz"}) {
        SCOPED_TRACE(fixture);
        Scratch s;
        Status r = extract_archive(kFixtures / fixture, s.dest());
        ASSERT_TRUE(r.ok()) << r.error();
        fs::path pkg = s.dest() / "pkg";
        EXPECT_EQ(read_file(pkg / "bin/tool"), "#!/bin/sh\necho tool\n");
        // The execute bit recorded for bin/tool survives, and readme.txt gets none.
        EXPECT_NE(fs::status(pkg / "bin/tool").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(fs::status(pkg / "readme.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(mtime_of(pkg / "readme.txt"), static_cast<std::int64_t>(kStamp));

        // Long names and a long link target.
        fs::path deep = pkg / std::string(60, 'd') / std::string(60, 'e') /
                        ("long-name-" + std::string(50, 'f') + ".txt");
        // The folders add 60 and 60 characters and the file name adds 64, well past the 100-byte
        // name field of a plain header. The file only reads back if long-name records are applied.
        EXPECT_EQ(read_file(deep), "far down\n");
        EXPECT_TRUE(fs::is_symlink(pkg / "long.link"));
        EXPECT_EQ(read_file(pkg / "long.link"), "far down\n");

        // A symbolic link keeps its stored target; a hard link shares the file.
        EXPECT_EQ(fs::read_symlink(pkg / "readme.link"), "readme.txt");
        EXPECT_TRUE(fs::equivalent(pkg / "readme.txt", pkg / "readme.hard"));
        // A count of 2 shows a real hard link, not a second copy of the data.
        EXPECT_EQ(fs::hard_link_count(pkg / "readme.txt"), 2u);

        // A sparse file comes back with its holes as zeros and its full size.
        std::string sparse = read_file(pkg / "sparse.img");
        // The file is 3 MiB, with 4096 bytes of data at 1 MiB and at 2 MiB. The last check covers
        // the remaining 1 MiB minus 4096 bytes, from 2 MiB + 4096 to the end.
        ASSERT_EQ(sparse.size(), 3u << 20);
        EXPECT_EQ(sparse.substr(0, 1 << 20), std::string(1 << 20, '\0'));
        EXPECT_EQ(sparse.substr(1 << 20, 4096), std::string(4096, 'S'));
        EXPECT_EQ(sparse.substr(2 << 20, 4096), std::string(4096, 'T'));
        EXPECT_EQ(sparse.substr((2 << 20) + 4096), std::string((1 << 20) - 4096, '\0'));
    }
}

TEST(ExtractTarGz, TakesPaxAndGnuLongNamesForTheNextEntry) {
    Scratch s;
    // Names of 150 characters do not fit the header's own name field, so only the pax path record
    // or the GNU 'L' record can supply them.
    std::string pax_name = "pax/" + std::string(150, 'p') + ".txt";
    std::string gnu_name = "gnu/" + std::string(150, 'g') + ".txt";
    std::string gnu_link = "gnu/" + std::string(120, 'l');
    TarItem gnu_file{"short-gnu", '0', "from gnu"};
    gnu_file.gnu = true;
    // GNU tar also puts the first 100 bytes of a long target into the header.
    TarItem gnu_symlink{"short-link", '2', "", gnu_name.substr(0, 100)};
    gnu_symlink.gnu = true;
    // Each extension record sits just before the entry it applies to: the pax path before
    // short-pax, 'L' before short-gnu, and 'K' for the link target together with 'L' for the link
    // name before short-link.
    Status r = extract_tgz(s, build_tar({pax_header("path", pax_name), tar_header({"short-pax", '0', "from pax"}),
                                         gnu_long_header('L', gnu_name), tar_header(gnu_file),
                                         gnu_long_header('K', gnu_name), gnu_long_header('L', gnu_link),
                                         tar_header(gnu_symlink)}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(s.dest() / pax_name), "from pax");
    EXPECT_EQ(read_file(s.dest() / gnu_name), "from gnu");
    EXPECT_EQ(fs::read_symlink(s.dest() / gnu_link), gnu_name);
    // The short names stored in the headers are overridden, so neither may appear in the
    // destination.
    EXPECT_EQ(tree(s.dest()).count("short-pax") + tree(s.dest()).count("short-gnu"), 0u);
}

TEST(ExtractTarGz, SkipsDotDotAndBringsAbsolutePathsInside) {
    Scratch s;
    Status r = extract_tgz(s, build_tar({tar_header({"../x", '0', "up"}), tar_header({"a/../x", '0', "up"}),
                                         tar_header({"..\\y", '0', "up"}), tar_header({"/etc/x", '0', "etc"}),
                                         tar_header({"C:\\win\\x", '0', "drive"}),
                                         tar_header({"\\\\server\\share\\unc", '0', "share"}),
                                         tar_header({"./", '5'}), tar_header({"././dot", '0', "dot"})}));
    ASSERT_TRUE(r.ok()) << r.error();
    // Any entry with a .. component is skipped, even "a/../x", which would stay inside. A leading
    // slash, a drive letter or a UNC server and share are dropped and the rest is unpacked inside.
    // Backslashes act as separators, so C:\win\x lands as win/x. "./" adds nothing, and "././dot"
    // lands as dot.
    EXPECT_EQ(tree(s.root()), (std::set<std::string>{"a.tar.gz", "dest", "dest/etc", "dest/etc/x", "dest/win",
                                                     "dest/win/x", "dest/unc", "dest/dot"}));
    EXPECT_EQ(read_file(s.dest() / "etc/x"), "etc");
}

TEST(ExtractTarGz, NeverWritesThroughALinkThatLeavesTheDestination) {
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::string message;  // empty: succeeds
    };
    // The probe only supplies a path while the table is built. Each case has its own Scratch, so
    // the loop below points the absolute link at that case's folder.
    Scratch probe;
    std::string outside_abs = (probe.root() / "outside").string();
    // The message field picks the expected outcome: "outside", "create", or text whose character
    // at index 8 is the entry that fails to unpack.
    std::vector<Case> cases = {
        {"relative link, then a file through it",
         {tar_header({"evil", '2', "", "../outside"}), tar_header({"evil/pwn", '0', "x"})}, "outside"},
        {"absolute link, then a file through it",
         {tar_header({"evil", '2', "", outside_abs}), tar_header({"evil/pwn", '0', "x"})}, "outside"},
        {"link to the root, then a deep file",
         {tar_header({"root", '2', "", "/"}), tar_header({"root/tmp/pwn", '0', "x"})}, "outside"},
        {"link, then a folder through it",
         {tar_header({"evil", '2', "", "../outside"}), tar_header({"evil/sub/", '5'})}, "outside"},
        {"link, then a new folder below it",
         {tar_header({"evil", '2', "", "../outside"}), tar_header({"evil/new/pwn", '0', "x"})}, "create"},
        {"hard link to a file outside",
         {tar_header({"h", '1', "", "../outside/file"})}, "unpack `h`"},
        {"hard link through a link that leaves",
         {tar_header({"evil", '2', "", "../outside"}), tar_header({"h", '1', "", "evil/file"})}, "unpack `h`"},
        {"link replaced by a file of the same name",
         {tar_header({"evil", '2', "", "../outside/file"}), tar_header({"evil", '0', "replaced"})}, ""},
        {"link that stays inside",
         {tar_header({"here", '2', "", "."}), tar_header({"here/x", '0', "inside"})}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        fs::path outside = s.root() / "outside";
        // Every case must leave this file and its folder exactly as they are, including the cases
        // that succeed.
        write_file(outside / "file", "untouched");
        std::string abs_target = (outside).string();
        std::vector<std::string> entries = c.entries;
        for (auto& e : entries) {
            // Point absolute links at this case's own outside folder.
            if (auto at = e.find(outside_abs); at != std::string::npos && at < 512) {
                e = tar_header({"evil", '2', "", abs_target});
            }
        }
        Status r = extract_tgz(s, build_tar(entries));
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else if (c.message == "outside") {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), outside_message(s));
        } else if (c.message == "create") {
            ASSERT_FALSE(r.ok());
            // Creating evil/new below the link fails, and the error names it under the canonical
            // destination.
            EXPECT_EQ(r.error(), "Failed to extract tar.gz: failed to create `" +
                                     (fs::canonical(s.dest()) / "evil/new").string() + "`");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "Failed to extract tar.gz: failed to unpack `" +
                                     (fs::canonical(s.dest()) / c.message.substr(8, 1)).string() + "`");
        }
        // Checked for every case: the outside folder still holds only its file with its first
        // content, and no pwn appears at the scratch root.
        EXPECT_EQ(tree(outside), (std::set<std::string>{"file"}));
        EXPECT_EQ(read_file(outside / "file"), "untouched");
        EXPECT_EQ(tree(s.root()).count("pwn"), 0u);
    }
}

TEST(ExtractTarGz, ReplacesAnExistingFileWithTheRecordedTime) {
    Scratch s;
    write_file(s.dest() / "a.txt", "old content that is longer");
    // An existing longer a.txt is replaced and stamped with kStamp. Then c.txt is first a hard
    // link to b.txt and afterwards a file of its own.
    Status r = extract_tgz(s, build_tar({tar_header({"a.txt", '0', "new", "", 0644, kStamp}),
                                         tar_header({"b.txt", '0', "shared"}), tar_header({"c.txt", '1', "", "b.txt"}),
                                         tar_header({"c.txt", '0', "own"})}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(s.dest() / "a.txt"), "new");
    EXPECT_EQ(mtime_of(s.dest() / "a.txt"), static_cast<std::int64_t>(kStamp));
    // Writing over a hard link makes a new file and leaves the other name alone.
    EXPECT_EQ(read_file(s.dest() / "b.txt"), "shared");
    EXPECT_EQ(read_file(s.dest() / "c.txt"), "own");
}

TEST(ExtractTarGz, MakesFilesWithoutOwnerWriteReadOnly) {
    Scratch s;
    // Modes 0444 and 0555 lack owner write, 0664 has it, and the folder records 0555.
    Status r = extract_tgz(s, build_tar({tar_header({"ro.txt", '0', "ro", "", 0444}),
                                         tar_header({"ro-exec", '0', "ro", "", 0555}),
                                         tar_header({"rw.txt", '0', "rw", "", 0664}),
                                         tar_header({"ro-dir/", '5', "", "", 0555}),
                                         tar_header({"ro-dir/inner.txt", '0', "in", "", 0644})}));
    ASSERT_TRUE(r.ok()) << r.error();
    // This counts as writable when any of the three write bits is set.
    auto writable = [&](const char* n) {
        return (fs::status(s.dest() / n).permissions() &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) != fs::perms::none;
    };
    EXPECT_FALSE(writable("ro.txt"));
    EXPECT_FALSE(writable("ro-exec"));
    // The execute bit stays while the write bits are dropped.
    EXPECT_NE(fs::status(s.dest() / "ro-exec").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(writable("rw.txt"));
    // Folders stay writable here, so that their owner can still remove the tree.
    EXPECT_TRUE(writable("ro-dir"));
}

// Whatever the umask: files as the archive records them, less group and
// others' write, folders for the user alone. Under umask 002 the product
// would otherwise be unpacked group-writable, and the staged launcher
// refused as writable by other users.
TEST(ExtractTarGz, GivesFilesTheirRecordedModeLessWriteByOthersAndFoldersTheUsersAloneUnderUmask002) {
    Scratch s;
    // umask is process-wide. It is restored right after extraction, before any ASSERT can return
    // early and leave 002 in place for later tests.
    const mode_t saved = ::umask(002);
    Status r = extract_tgz(s, build_tar({tar_header({"program", '0', "x", "", 0775}),
                                         tar_header({"notes.txt", '0', "n", "", 0666}),
                                         tar_header({"private.txt", '0', "p", "", 0600}),
                                         tar_header({"folder/", '5', "", "", 0775}),
                                         tar_header({"made/for/inner.txt", '0', "in", "", 0644})}));
    ::umask(saved);
    ASSERT_TRUE(r.ok()) << r.error();
    const struct {
        const char* name;
        unsigned mode;
    } cases[] = {{"program", 0755}, {"notes.txt", 0644}, {"private.txt", 0600}, {"made/for/inner.txt", 0644},
                 {"folder", 0700}, {"made", 0700}, {"made/for", 0700}};
    for (const auto& c : cases) {
        // The whole permission set is compared, so an extra bit fails as well as a missing one.
        EXPECT_EQ(fs::status(s.dest() / c.name).permissions(), static_cast<fs::perms>(c.mode)) << c.name;
    }
    // The destination folder itself is also limited to its owner.
    EXPECT_EQ(fs::status(s.dest()).permissions(), fs::perms::owner_all) << "the destination";
}

TEST(ExtractTarGz, WritesOtherKindsAsFilesAndOldStyleSlashNamesAsFolders) {
    Scratch s;
    // With ustar false the header is old-style, where type '0' with a trailing slash is to be
    // taken as a folder.
    TarItem old_dir{"old-dir/", '0'};
    old_dir.ustar = false;
    TarItem old_file{"old-file", '0', "v7"};
    old_file.ustar = false;
    Status r = extract_tgz(s, build_tar({tar_header({"fifo", '6'}), tar_header({"chardev", '3'}),
                                         tar_header({"contiguous", '7', "c"}), tar_header(old_dir),
                                         tar_header(old_file)}));
    ASSERT_TRUE(r.ok()) << r.error();
    for (const char* n : {"fifo", "chardev", "contiguous", "old-file"}) {
        // symlink_status checks the entry itself, so a link, a FIFO or a device node in its place
        // would fail.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.dest() / n))) << n;
    }
    EXPECT_EQ(read_file(s.dest() / "contiguous"), "c");
    EXPECT_EQ(read_file(s.dest() / "old-file"), "v7");
    EXPECT_TRUE(fs::is_directory(s.dest() / "old-dir"));
}

TEST(ExtractTarGz, ReadsOnlyTheFirstGzipMember) {
    Scratch s;
    std::string first = gzip(build_tar({tar_header({"first.txt", '0', "1"})}));
    std::string second = gzip(build_tar({tar_header({"second.txt", '0', "2"})}));
    // Two gzip members and trailing junk: only the first member's tar is unpacked, and the rest
    // does not make extraction fail.
    ASSERT_TRUE(extract_archive(s.put("m.tgz", first + second + "trailing junk"), s.dest()).ok());
    EXPECT_EQ(tree(s.dest()), (std::set<std::string>{"first.txt"}));
}

TEST(ExtractTarGz, FailsOnEveryCutOrDamagedGzipStream) {
    // Real archives of GNU tar and gzip, one tiny (99 bytes, most cuts end
    // before the first 512 decoded bytes) and one with links and long names,
    // and one of random content that takes several kilobytes.
    struct Source {
        std::string name;
        std::string tgz;
    };
    std::vector<Source> sources = {
        {"small.tar.gz", read_file(kFixtures / "small.tar.gz")},
        {"gnu.tar.gz", read_file(kFixtures / "gnu.tar.gz")},
        {"random", gzip(build_tar({tar_header({"r/", '5'}), tar_header({"r/one.bin", '0', random_bytes(3000, 5)}),
                                   tar_header({"r/two.bin", '0', random_bytes(2000, 6)})}))},
    };
    struct Change {
        std::string name;
        std::function<std::string(const std::string&)> apply;  // empty result: not for this archive
    };
    // An empty result marks a cut at or past the archive's end as not applying to that archive.
    auto cut_at = [](std::size_t at) {
        return [at](const std::string& t) { return at < t.size() ? t.substr(0, at) : std::string(); };
    };
    auto flip_from_end = [](std::size_t back) {
        return [back](const std::string& t) {
            std::string d = t;
            // A gzip stream ends with the CRC-32 and then the uncompressed size, four bytes each.
            // So 8 from the end is the first CRC byte and 4 from the end the first size byte, and
            // the lowest bit of that byte is flipped.
            d[d.size() - back] ^= 0x01;
            return d;
        };
    };
    std::vector<Change> changes = {
        {"cut at 0", cut_at(0)},
        {"cut at 10", cut_at(10)},
        {"cut at 61", cut_at(61)},
        {"cut at 100", cut_at(100)},
        {"cut at 511", cut_at(511)},
        {"cut at 512", cut_at(512)},
        {"trailer missing", [](const std::string& t) { return t.substr(0, t.size() - 8); }},
        {"last byte missing", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        {"CRC-32 changed", flip_from_end(8)},
        {"size changed", flip_from_end(4)},
    };
    for (const Source& source : sources) {
        for (const Change& change : changes) {
            std::string bytes = change.apply(source.tgz);
            // Empty output means the change does not apply, except for cut at 0, where an empty
            // file is the case under test. For example, the 99-byte small.tar.gz has no cut at
            // 100, 511 or 512.
            if (bytes.empty() && change.name != "cut at 0") continue;
            SCOPED_TRACE(source.name + ", " + change.name);
            Scratch s;
            Status r = extract_archive(s.put("cut.tar.gz", bytes), s.dest());
            EXPECT_FALSE(r.ok());
            // When the run wrongly succeeded, EXPECT_FALSE has already reported it, and the
            // message checks are skipped.
            if (r.ok()) continue;
            EXPECT_EQ(r.error(), "Failed to extract tar.gz: failed to iterate over archive");
            // Anything unpacked before the failure may stay, but only inside dest: no other path
            // may appear next to the archive.
            for (const std::string& p : tree(s.root())) {
                EXPECT_TRUE(p == "cut.tar.gz" || p == "dest" || p.rfind("dest/", 0) == 0) << p;
            }
        }
    }
}

TEST(ExtractTarGz, GivesASymbolicLinkItsRecordedTime) {
    Scratch s;
    Status r = extract_tgz(s, build_tar({tar_header({"target.txt", '0', "t", "", 0644, kStamp}),
                                         tar_header({"link", '2', "", "target.txt", 0777, kStamp - 3600})}));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(fs::is_symlink(s.dest() / "link"));
    struct stat link {};
    // lstat reads the link's own times instead of following it to the target.
    ASSERT_EQ(::lstat((s.dest() / "link").c_str(), &link), 0) << std::strerror(errno);
    EXPECT_EQ(static_cast<std::int64_t>(link.st_mtim.tv_sec), static_cast<std::int64_t>(kStamp - 3600));
    EXPECT_EQ(mtime_of(s.dest() / "target.txt"), static_cast<std::int64_t>(kStamp));
}

// Extraction runs on a worker thread, where an exception that escapes ends
// the program: a folder that someone else turns into a looping link while
// it is being made must fail the unpack with a message instead. Another
// thread swaps the name between a real folder and a link to itself, so each
// look at it may see either; the run keeps trying until any throw shows.
TEST(ExtractTarGz, AFolderChangedWhileItIsMadeFailsWithoutThrowing) {
    Scratch s;
    std::vector<std::string> parts;
    // Fifty entries under a/b, so each one looks up the swapped name a again.
    for (int i = 0; i < 50; ++i) parts.push_back(tar_header({"a/b/f" + std::to_string(i), '0', "x"}));
    const fs::path archive = s.put("race.tar.gz", gzip(build_tar(parts)));
    const fs::path folder = s.dest() / "a";
    const fs::path link = s.dest() / "loop";
    fs::create_directories(folder / "b");
    fs::create_symlink("a", link);  // under the name "a" it names itself

    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps the two names atomically, so at any moment a is either the real folder
    // or the link that names itself. The return value is ignored because only the swapping
    // matters.
    std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
    });
    std::string thrown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // Retries until an exception shows or 1.5 s pass. The returned Status is ignored, since
    // failing with a message is allowed.
    while (thrown.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            (void)extract_archive(archive, s.dest());
        } catch (const std::exception& e) {
            thrown = e.what();
        }
    }
    // The swapper is stopped and joined before the check: a std::thread destroyed while still
    // joinable calls std::terminate, and the thread uses paths inside s.
    stop = true;
    swapper.join();
    EXPECT_EQ(thrown, "");
}

TEST(ExtractTarGz, ReportsEachFailureWithItsMessage) {
    Scratch s;
    const std::string iterate = "Failed to extract tar.gz: failed to iterate over archive";

    // Not gzip at all: the destination is created first.
    Status r = extract_archive(s.put("plain.tgz", "this is not gzip data"), s.dest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), iterate);
    // On the tar.gz path the destination exists even though nothing could be read.
    EXPECT_TRUE(fs::is_directory(s.dest()));

    // Gzip of something that is not tar, and a cut-off gzip stream.
    std::string tar = build_tar({tar_header({"a.txt", '0', random_bytes(100000, 3)}), tar_header({"b.txt", '0', "b"})});
    std::string zipped = gzip(tar);
    // Two inputs: a valid gzip stream whose content is not tar, and the first third of a real
    // stream. Either error text is accepted, since part of an entry may be written before the
    // stream runs out.
    for (const std::string& bytes : {gzip(std::string(2048, 'x')), zipped.substr(0, zipped.size() / 3)}) {
        r = extract_archive(s.put("bad.tgz", bytes), s.root() / "bad");
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error() == iterate || r.error().rfind("Failed to extract tar.gz: failed to unpack `", 0) == 0)
            << r.error();
    }
    // A damaged header checksum.
    std::string damaged = build_tar({tar_header({"a.txt", '0', "a"})});
    // Byte 10 lies in the 100-byte name field of the first header, and the stored checksum is left
    // as it was, so the header fails its check.
    damaged[10] ^= 1;
    r = extract_tgz(s, damaged, "damaged.tgz");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), iterate);

    fs::path missing = s.root() / "missing.tar.gz";
    r = extract_archive(missing, s.dest());
    ASSERT_FALSE(r.ok());
    // A missing archive is reported with the system's text for ENOENT.
    EXPECT_EQ(r.error(), "Failed to open tar.gz " + missing.string() + ": " + platform::system_error_text(ENOENT));

    fs::path blocker = s.put("blocker", "a file");
    // blocker is a regular file, so no folder can be made below it. Only the message prefix is
    // compared.
    r = extract_archive(s.put("ok.tgz", gzip(build_tar({}))), blocker / "dest");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to create destination directory " + (blocker / "dest").string() + ": ", 0), 0u)
        << r.error();

    // A link without a target.
    Scratch t;
    // A symbolic link entry with no target.
    r = extract_tgz(t, build_tar({tar_header({"dangling", '2'})}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to extract tar.gz: failed to unpack `" +
                             (fs::canonical(t.dest()) / "dangling").string() + "`");

    // A file where a folder is needed: it exists, so it is not created, and
    // writing into it fails.
    Scratch u;
    r = extract_tgz(u, build_tar({tar_header({"f", '0', "file"}), tar_header({"f/x", '0', "x"})}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to extract tar.gz: failed to unpack `" + (fs::canonical(u.dest()) / "f/x").string() +
                             "`");
}

}  // namespace
}  // namespace ostrel
