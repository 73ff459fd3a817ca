// The zip path of archive extraction, and how extract_archive picks a path.

#include <gtest/gtest.h>

#include <sys/stat.h>


#include <cerrno>

#include "archive/archive.h"
#include "archive/archive_paths.h"
#include "platform/platform.h"
#include "support/archive_builders.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

// The fixtures are the same folder of archives that the tar.gz tests use.
const fs::path kFixtures = fs::path(OSTREL_SOURCE_DIR) / "tests/archive/fixtures";

// For example, size 20000: the 54-byte line is repeated 186 times to reach 10044, then 9956 random
// bytes with seed 7 fill to exactly 20000. Compressors get both repetitive and incompressible
// input.
std::string mixed_content(std::size_t size) {
    std::string text;
    while (text.size() < size / 2) text += "the launcher keeps a per-user installation up to date\n";
    return text + random_bytes(size - text.size(), 7);
}

TEST(ExtractArchive, ChoosesThePathByTheEndOfTheNameInAnyCase) {
    Scratch s;
    // The archives are empty, so only the choice of path and the creation of the destination are
    // tested.
    std::string empty_zip = build_zip({});
    std::string empty_tgz = gzip(build_tar({}));
    for (const char* name : {"SNAPSHOT.ZIP", "a.Zip"}) {
        fs::path dest = s.root() / (std::string(name) + ".out");
        EXPECT_TRUE(extract_archive(s.put(name, empty_zip), dest).ok()) << name;
        EXPECT_TRUE(fs::is_directory(dest)) << name;
    }
    for (const char* name : {"LAUNCHER.TGZ", "launcher.Tar.Gz", "x.tgz"}) {
        fs::path dest = s.root() / (std::string(name) + ".out");
        EXPECT_TRUE(extract_archive(s.put(name, empty_tgz), dest).ok()) << name;
        EXPECT_TRUE(fs::is_directory(dest)) << name;
    }
}

TEST(ExtractArchive, RefusesEveryOtherNameWithThePathAsPassed) {
    Scratch s;
    // Bare "zip" and "tgz" and the name ".gz" are refused too. Every file holds a valid zip, so
    // the name alone decides.
    for (const char* name : {"a.tar", "a.gz", "a.tar.bz2", "a.zip.part", "Launcher.AppImage", "launcher.bin", "zip",
                             ".gz", "tgz"}) {
        fs::path archive = s.put(name, build_zip({}));
        Status r = extract_archive(archive, s.dest());
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "Unknown archive format: " + archive.string() + " (expected .zip, .tar.gz, or .tgz)");
        // A refused name leaves no destination folder behind.
        EXPECT_FALSE(fs::exists(s.dest())) << name;
    }
}

TEST(ExtractZip, DecodesEveryMethod) {
    Scratch s;
    std::string content = mixed_content(300000);
    // The third field is the zip method number: 0 stored, 8 deflate, 12 bzip2, 14 LZMA, 93
    // Zstandard, 95 xz. empty-deflate.bin checks a stream of zero bytes.
    std::vector<ZipItem> items = {
        {"stored.bin", content, 0},
        {"deflate.bin", content, 8},
        {"bzip2.bin", content, 12},
        {"lzma.bin", content, 14},
        {"lzma-end-marker.bin", content, 14, std::nullopt, 2},
        {"zstd.bin", content, 93},
        {"xz.bin", content, 95},
        {"empty-deflate.bin", "", 8},
    };
    ASSERT_TRUE(extract_zip(s.put("m.zip", build_zip(items)), s.dest()).ok());
    for (const auto& item : items) EXPECT_EQ(read_file(s.dest() / item.name), item.data) << item.name;
}

TEST(ExtractZip, DecodesDeflate64WithLongMatchesAndFarDistances) {
    // Stored, fixed and dynamic blocks; matches longer than 258 bytes (length
    // code 285) and distances beyond 32 KiB (distance codes 30 and 31). The
    // recorded CRC-32 checks every byte.
    Scratch s;
    ASSERT_TRUE(extract_zip(kFixtures / "deflate64.zip", s.dest()).ok());
    EXPECT_EQ(fs::file_size(s.dest() / "mixed.bin"), 246000u);
    EXPECT_EQ(fs::file_size(s.dest() / "words.txt"), 40000u);
}

TEST(ExtractZip, ReadsWhatRealToolsWrite) {
    Scratch s;
    // Each fixture goes into its own subfolder of one destination.
    ASSERT_TRUE(extract_zip(kFixtures / "python_zipfile.zip", s.dest() / "py").ok());
    for (const char* name : {"stored.txt", "deflated.txt", "bzip2.txt", "lzma.txt"}) {
        EXPECT_EQ(fs::file_size(s.dest() / "py" / name), 20000u) << name;
    }
    // A non-ASCII name is kept as UTF-8 bytes on disk.
    EXPECT_EQ(read_file(s.dest() / "py/folder/grüße.txt"), "ünïcødé\n");

    ASSERT_TRUE(extract_zip(kFixtures / "infozip.zip", s.dest() / "info").ok());
    fs::path pkg = s.dest() / "info/pkg";
    EXPECT_EQ(read_file(pkg / "bin/tool"), "#!/bin/sh\necho tool\n");
    // A stored Unix link becomes a file that holds the link's target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pkg / "readme.link")));
    EXPECT_EQ(read_file(pkg / "readme.link"), "readme.txt");
    EXPECT_NE(fs::status(pkg / "bin/tool").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(pkg / "readme.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(pkg / "readme.link").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// An entry holding "x", made on the host that `made_by` names, with `mode`
// in the upper half of its external attributes as Unix hosts record it.
ZipItem entry_made_by(std::string name, std::uint16_t made_by, std::uint32_t mode) {
    ZipItem item{std::move(name), "x"};
    item.made_by = made_by;
    // For example, 0100755 moves into the upper 16 bits and the lower 16 bits stay zero.
    item.external = mode << 16;
    return item;
}

TEST(ExtractZip, KeepsOnlyTheExecuteBitsOfEntriesMadeOnUnix) {
    Scratch s;
    // The upper byte of made_by is the host system, 3 for Unix and 0 for MS-DOS under the zip
    // format, and 0x14 is version 2.0. Mode 0120777 has the symbolic link type bits.
    ASSERT_TRUE(extract_zip(s.put("x.zip", build_zip({
                                               entry_made_by("unix-755", 0x0314, 0100755),
                                               entry_made_by("unix-700", 0x0314, 0100700),
                                               entry_made_by("unix-444", 0x0314, 0100444),
                                               entry_made_by("dos-755", 0x0014, 0100755),
                                               entry_made_by("unix-link", 0x0314, 0120777),
                                           })),
                            s.dest())
                    .ok());
    auto exec_bits = [&](const char* name) {
        return fs::status(s.dest() / name).permissions() &
               (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    };
    EXPECT_EQ(exec_bits("unix-755"), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_EQ(exec_bits("unix-700"), fs::perms::owner_exec);
    EXPECT_EQ(exec_bits("unix-444"), fs::perms::none);
    // The recorded mode is ignored when the host is not Unix.
    EXPECT_EQ(exec_bits("dos-755"), fs::perms::none);
    // A link's mode gives no execute bits, because the link is written as a plain file.
    EXPECT_EQ(exec_bits("unix-link"), fs::perms::none);
    // The read-only mode is not restored: the file stays writable.
    EXPECT_NE(fs::status(s.dest() / "unix-444").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(ExtractZip, GivesFilesAndFoldersExplicitModesWhateverTheUmask) {
    Scratch s;
    const mode_t saved = ::umask(002);
    // The umask is restored before any assertion can return early from the test.
    const Status r = extract_zip(s.put("x.zip", build_zip({entry_made_by("unix-775", 0x0314, 0100775),
                                                           entry_made_by("dos", 0x0014, 0),
                                                           entry_made_by("made/inner", 0x0314, 0100664)})),
                                 s.dest());
    ::umask(saved);
    ASSERT_TRUE(r.ok()) << r.error();
    // 0755 is 0644 plus the execute bits 0111 taken from 0775. The DOS entry gets 0644, and 0664
    // also gives 0644 because group write is not kept. Folders, implicit ones included, get 0700.
    EXPECT_EQ(fs::status(s.dest() / "unix-775").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(s.dest() / "dos").permissions(), static_cast<fs::perms>(0644));
    EXPECT_EQ(fs::status(s.dest() / "made" / "inner").permissions(), static_cast<fs::perms>(0644));
    EXPECT_EQ(fs::status(s.dest() / "made").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(s.dest()).permissions(), fs::perms::owner_all);
}

TEST(ExtractZip, ReadsZip64RecordsAPrependedStubAndDataDescriptors) {
    Scratch s;
    std::string content = mixed_content(50000);
    std::vector<ZipItem> items = {{"a.txt", content, 8}, {"b/c.txt", "c", 0}};
    // With a data descriptor, the CRC and sizes follow the data instead of sitting in the local
    // header.
    items[0].descriptor = true;
    // Runs once with classic records and once with zip64 ones, into separate folders. The stub
    // shifts every offset, and the comment holds an end record's signature bytes, yet extraction
    // must still succeed.
    for (bool zip64 : {false, true}) {
        ZipOptions options;
        options.zip64 = zip64;
        options.prefix = "#!/bin/sh\nexit 0\n";  // a self-extractor's stub
        options.comment = "PK\x05\x06 looks like an end record";
        fs::path dest = s.dest() / (zip64 ? "zip64" : "classic");
        Status r = extract_zip(s.put(zip64 ? "z64.zip" : "z.zip", build_zip(items, options)), dest);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(read_file(dest / "a.txt"), content);
        EXPECT_EQ(read_file(dest / "b/c.txt"), "c");
    }
}

TEST(ExtractZip, FailsOnAChangedByteWithInvalidChecksumAndKeepsThePartlyWrittenFile) {
    Scratch s;
    std::string content = mixed_content(20000);
    std::string damaged = content;
    // The stored bytes differ from content at byte 15000, so their CRC-32 no longer matches the
    // one recorded.
    damaged[15000] ^= 1;
    ZipItem bad{"bad.bin", content, 0, damaged};
    fs::path archive = s.put("c.zip", build_zip({{"good.txt", "fine"}, bad, {"after.txt", "never"}}));
    Status r = extract_zip(archive, s.dest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to extract file " + (s.dest() / "bad.bin").string() + ": Invalid checksum");
    EXPECT_EQ(read_file(s.dest() / "good.txt"), "fine");
    // The whole damaged file is written before the checksum is compared, and it stays on disk.
    EXPECT_EQ(read_file(s.dest() / "bad.bin").size(), content.size());
    // Extraction stops at the failing entry, so later entries are never written.
    EXPECT_FALSE(fs::exists(s.dest() / "after.txt"));
}

TEST(ExtractZip, StopsAtTheFirstEncryptedEntryOrUnknownMethod) {
    Scratch s;
    struct Case {
        ZipItem entry;
        std::string message;
    };
    // Bit 0 of flags marks an encrypted entry in the zip format. Method 99 also needs a password,
    // and 98 is an unsupported method.
    ZipItem traditional{"secret.txt", "x", 8};
    traditional.flags = 1;
    ZipItem aes{"aes.txt", "x", 99};
    aes.flags = 1;
    ZipItem ppmd{"ppmd.txt", "x", 98};
    for (const Case& c : std::vector<Case>{
             {traditional, "Failed to read zip entry 3: unsupported Zip archive: Password required to decrypt file"},
             {aes, "Failed to read zip entry 3: unsupported Zip archive: Password required to decrypt file"},
             {ppmd, "Failed to read zip entry 3: unsupported Zip archive: Compression method not supported"}}) {
        fs::path dest = s.root() / c.entry.name;
        fs::path archive = s.put(c.entry.name + ".zip",
                                 build_zip({{"0.txt", "0"}, {"1/", ""}, {"1/2.txt", "2"}, c.entry, {"4.txt", "4"}}));
        Status r = extract_zip(archive, dest);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
        // The failing entry has index 3, counted from 0 after 0.txt, 1/ and 1/2.txt. Those three
        // are unpacked and 4.txt never is.
        EXPECT_EQ(tree(dest), (std::set<std::string>{"0.txt", "1", "1/2.txt"}));
    }
}

TEST(ExtractZip, SkipsNamesThatLeaveTheDestinationAndGoesOn) {
    Scratch s;
    std::vector<ZipItem> items;
    // Parent steps, root paths, drive letters with and without a separator, UNC and device
    // prefixes, an embedded NUL byte, and ".." alone.
    for (const std::string& name : std::vector<std::string>{"../x", "a/../../x", "..\\x", "/x", "\\x", "C:/x", "C:x", "c:\\x", "\\\\server\\share\\x",
                             "//server/share/x", "\\\\?\\C:\\x", std::string("a\0b", 3), "..", "./../x"}) {
        items.push_back({name, "outside"});
    }
    items.push_back({"inside.txt", "inside"});
    fs::path archive = s.put("u.zip", build_zip(items));
    Status r = extract_zip(archive, s.dest());
    ASSERT_TRUE(r.ok()) << r.error();
    // Refused names are skipped silently, and the archive as a whole still succeeds.
    EXPECT_EQ(tree(s.root()), (std::set<std::string>{"u.zip", "dest", "dest/inside.txt"}));
}

TEST(ExtractZip, EnclosedNameFollowsTheDepthOfItsComponents) {
    struct Case {
        std::string name;
        bool enclosed;
    };
    for (const Case& c : std::vector<Case>{
             {"a/../b.txt", true}, {"./a", true}, {"a/./b", true}, {"a/..", true}, {"a\\..\\b", true},
             {"a/b/../../c", true}, {"", true}, {"ab:c", true}, {"a/C:/x", true},
             {"a/../..", false}, {"\\\\.\\pipe\\x", false}, {"C:", false}, {"/", false}, {"z:..\\x", false}, {"a:b", false}}) {
        // "a/.." returns to depth 0 and is accepted, while "a/../.." goes above and is refused. A
        // letter and a colon at the very start count as a drive ("C:", "a:b", "z:..\\x"), while
        // "ab:c" and "a/C:/x" are accepted. An empty name is accepted.
        EXPECT_EQ(archive::enclosed_name(c.name).has_value(), c.enclosed) << c.name;
    }
}

TEST(ExtractZip, ResolvesDotDotInsideAnAcceptedName) {
    Scratch s;
    ASSERT_TRUE(extract_zip(s.put("d.zip", build_zip({{"a/../b.txt", "b"}})), s.dest()).ok());
    // Unlike the tar.gz path, which skips any .. component, zip resolves it and keeps the entry.
    EXPECT_EQ(read_file(s.dest() / "b.txt"), "b");
}

TEST(ExtractZip, CreatesOnlyTheFoldersOfTheResolvedName) {
    struct Case {
        std::string name;
        std::set<std::string> tree;
    };
    // "a/./b/../c.txt" creates a but never b. "x/y/../../" resolves to the destination itself, so
    // nothing is created.
    for (const Case& c : std::vector<Case>{
             {"a/../b.txt", {"b.txt"}},
             {"a\\..\\b.txt", {"b.txt"}},
             {"a/b/../../c.txt", {"c.txt"}},
             {"a/./b/../c.txt", {"a", "a/c.txt"}},
             {"x/../d/", {"d"}},
             {"x/y/../../", {}},
         }) {
        SCOPED_TRACE(c.name);
        Scratch s;
        // A name ending in a slash is a folder and gets empty data.
        Status r = extract_zip(s.put("n.zip", build_zip({{c.name, c.name.back() == '/' ? "" : "content"}})), s.dest());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(tree(s.dest()), c.tree);
    }
}

TEST(ExtractZip, RefusesEntriesWhoseBytesOverlapBeforeWritingAnything) {
    // One small deflate stream of a large file, named by many central
    // records: extracting each would fill the disk many times over.
    const std::string zeros(1 << 20, '\0');
    const std::string bomb_stream = deflate_raw(zeros);
    std::vector<ZipItem> bomb = {{"0.bin", zeros, 8, bomb_stream}};
    for (int i = 1; i < 20; ++i) {
        ZipItem alias{std::to_string(i) + ".bin", zeros, 8, bomb_stream};
        // Without local records and with offset 0, all 20 central records name the same local
        // header and stream: 20 MiB of output from one small stream.
        alias.local_record = false;
        alias.central_offset = 0;
        bomb.push_back(alias);
    }
    // An entry whose local header and data lie inside the stored data of
    // another, listed after it and before it.
    ZipItem inner{"inner.txt", "inner"};
    // 30 is the fixed size of a zip local header. This takes inner's local header, name and stored
    // data, which become outer's content.
    std::string inner_record = build_zip({inner}).substr(0, 30 + inner.name.size() + inner.data.size());
    ZipItem outer{"outer.bin", inner_record};
    inner.local_record = false;
    // This is where outer's data begins when outer's local record, with its name, starts the
    // archive.
    inner.central_offset = 30 + outer.name.size();
    // Data recorded as longer than it is, running into the next header:
    // the first central record's compressed size grows by 10 bytes.
    std::string stretched = build_zip({{"first.txt", "first"}, {"second.txt", "second"}});
    std::size_t central = stretched.find("PK\x01\x02");
    // Offset 20 of a central record holds the compressed size. Adding 10 to its low byte makes
    // first.txt's data run into the next local header.
    stretched[central + 20] = static_cast<char>(stretched[central + 20] + 10);

    struct Case {
        std::string name;
        std::string zip;
    };
    for (const Case& c : std::vector<Case>{
             {"records naming one stream", build_zip(bomb)},
             {"a record inside data, listed after it", build_zip({outer, inner})},
             {"a record inside data, listed before it", build_zip({inner, outer})},
             {"data recorded longer than it is", stretched},
         }) {
        SCOPED_TRACE(c.name);
        Scratch s;
        Status r = extract_zip(s.put("o.zip", c.zip), s.dest());
        EXPECT_FALSE(r.ok());
        if (r.ok()) continue;
        // Every case fails with the same message naming entries 0 and 1, and before the
        // destination is made, so nothing is written.
        EXPECT_EQ(r.error(), "Failed to read zip archive: invalid Zip archive: Entries 0 and 1 overlap");
        EXPECT_FALSE(fs::exists(s.dest()));
    }
}

TEST(ExtractZip, TakesBothSeparatorsForFolders) {
    Scratch s;
    // A folder that already exists must be accepted for the entry "exists/".
    fs::create_directories(s.dest() / "exists");
    Status r = extract_zip(
        s.put("f.zip", build_zip({{"dir/", ""}, {"dir\\", ""}, {"win\\sub\\", ""}, {"win\\sub\\f.txt", "f"},
                                  {"exists/", ""}})),
        s.dest());
    ASSERT_TRUE(r.ok()) << r.error();
    // "dir/" and "dir\\" name one folder, and "win\\sub\\" nests like a slash path.
    EXPECT_EQ(tree(s.dest()), (std::set<std::string>{"dir", "win", "win/sub", "win/sub/f.txt", "exists"}));
}

TEST(ExtractZip, ShowsAnIllFormedUtf8NameWithOneMarkPerMaximalSubpart) {
    Scratch s;
    // Bit 11 of flags (0x800) marks the name as UTF-8.
    const std::uint16_t kUtf8Name = 0x800;
    std::vector<ZipItem> items = {{"cut\xF0\x9F\x98.txt", "a"}, {"over\xC0\x80.txt", "b"}, {"ok\xC3\xA9.txt", "c"}};
    for (ZipItem& item : items) item.flags = kUtf8Name;
    Status r = extract_zip(s.put("n.zip", build_zip(items)), s.dest());
    ASSERT_TRUE(r.ok()) << r.error();
    // The first name has a four-byte lead and two continuations, then '.', which fails, so it gets
    // one mark. In the second name, 0xC0 starts no sequence and 0x80 is a lone continuation, so
    // each gets a mark. The third is well-formed and kept.
    EXPECT_EQ(tree(s.dest()), (std::set<std::string>{"cut\xEF\xBF\xBD.txt", "over\xEF\xBF\xBD\xEF\xBF\xBD.txt",
                                                     "ok\xC3\xA9.txt"}));
}

TEST(ExtractZip, AnArchiveWithoutEntriesLeavesAnEmptyFolder) {
    Scratch s;
    // Even an empty archive leaves the destination folder.
    ASSERT_TRUE(extract_zip(s.put("e.zip", build_zip({})), s.dest()).ok());
    EXPECT_TRUE(fs::is_directory(s.dest()));
    EXPECT_TRUE(fs::is_empty(s.dest()));
}

TEST(ExtractZip, ReportsEachFailureWithItsMessage) {
    Scratch s;
    // No end record: the destination is never created.
    Status r = extract_zip(s.put("junk.zip", "this is not a zip archive at all"), s.dest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to read zip archive: invalid Zip archive: Could not find central directory end");
    // Unlike the tar.gz path, the zip path leaves no destination when no end record is found.
    EXPECT_FALSE(fs::exists(s.dest()));

    fs::path missing = s.root() / "missing.zip";
    r = extract_zip(missing, s.dest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to open zip " + missing.string() + ": " + platform::system_error_text(ENOENT));

    fs::path blocker = s.put("blocker", "a file");
    r = extract_zip(s.put("ok.zip", build_zip({{"a", "a"}})), blocker / "dest");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to create destination directory " + (blocker / "dest").string() + ": ", 0), 0u)
        << r.error();

    // A local header that is not one.
    std::string zip = build_zip({{"a.txt", "a"}});
    // This alters the first byte of entry 0's local header signature. The central directory is
    // still found.
    zip[0] = 'X';
    r = extract_zip(s.put("local.zip", zip), s.dest() / "local");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to read zip entry 0: invalid Zip archive: Invalid local file header");

    // A file where a later entry needs a folder, and the other way round.
    r = extract_zip(s.put("p.zip", build_zip({{"f", "file"}, {"f/x.txt", "x"}})), s.dest() / "p");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to create parent directory: ", 0), 0u) << r.error();
    r = extract_zip(s.put("d.zip", build_zip({{"f", "file"}, {"f/", ""}})), s.dest() / "d");
    ASSERT_FALSE(r.ok());
    // The message keeps the entry's trailing slash.
    EXPECT_EQ(r.error().rfind("Failed to create directory " + (s.dest() / "d/f/").string() + ": ", 0), 0u)
        << r.error();
    r = extract_zip(s.put("c.zip", build_zip({{"d/", ""}, {"d", "file"}})), s.dest() / "c");
    ASSERT_FALSE(r.ok());
    // A folder already stands where the file d is to be made.
    EXPECT_EQ(r.error(), "Failed to create file " + (s.dest() / "c/d").string() + ": " + platform::system_error_text(EISDIR));

    // Data that goes on past the recorded size, and damaged compressed data.
    ZipItem longer{"long.txt", "short"};
    longer.payload = "short and more";
    // The CRC is taken over the longer payload, so the error comes from the size check and not
    // from the checksum.
    longer.crc = crc32_of("short and more");
    r = extract_zip(s.put("l.zip", build_zip({longer})), s.dest() / "l");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to extract file " + (s.dest() / "l/long.txt").string() +
                             ": entry data is longer than its recorded size");
    std::string content = mixed_content(10000);
    std::string xz = xz_compress(content);
    // Byte 40 of the xz stream is altered, and only the message prefix is compared.
    xz[40] ^= 0x55;
    ZipItem broken{"broken.bin", content, 95, xz};
    r = extract_zip(s.put("b.zip", build_zip({broken})), s.dest() / "b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to extract file " + (s.dest() / "b/broken.bin").string() + ": ", 0), 0u);
}

TEST(ExtractZip, StreamsLargeEntriesWithoutHoldingThem) {
    Scratch s;
    // 6 MiB of mixed content, deflated into a zip64 archive.
    std::string content = mixed_content(6 << 20);
    ZipOptions options;
    options.zip64 = true;
    ASSERT_TRUE(extract_zip(s.put("big.zip", build_zip({{"big.bin", content, 8}}, options)), s.dest()).ok());
    EXPECT_EQ(read_file(s.dest() / "big.bin"), content);
}

TEST(ExtractZip, RewritesAnExistingFile) {
    Scratch s;
    // The old content is longer than the new, so a file that was not truncated would keep trailing
    // bytes.
    write_file(s.dest() / "a.txt", "an older and longer content");
    ASSERT_TRUE(extract_zip(s.put("r.zip", build_zip({{"a.txt", "new"}})), s.dest()).ok());
    EXPECT_EQ(read_file(s.dest() / "a.txt"), "new");
}

}  // namespace
}  // namespace ostrel
