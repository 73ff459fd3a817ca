// The archive a download left in a temporary folder that other users can
// write to: the digest check and the extraction read only the file that the
// download created, whatever stands at its name by the time they open it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "archive/archive.h"
#include "digest/verify_sha256.h"
#include "download/download.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/archive_builders.h"
#include "support/http_test_server.h"
#include "support/other_user.h"
#include "support/zip_writer.h"

namespace ostrel {
namespace {

using namespace ostrel::test;
using test::HttpTestServer;
using test::Reply;
using test::sha256_hex;

class NullRepaint : public RepaintHandle {
public:
    void request_repaint() override {}
};

struct Format {
    const char* name;
    const char* suffix;
    std::string (*archive)(const std::string& content);
    const char* open_failure;  // the extraction's text before path and reason
};

std::string zip_with(const std::string& content) { return build_zip({{"program.exe", content, 8}}); }
std::string tgz_with(const std::string& content) { return gzip(build_tar({tar_header({"program.exe", '0', content})})); }

const Format kFormats[] = {
    {"zip", ".zip", &zip_with, "Failed to open zip "},
    {"tar.gz", ".tar.gz", &tgz_with, "Failed to open tar.gz "},
};

// What may happen at the archive's name between the end of the download and
// the reads that follow it.
struct Tampering {
    const char* name;
    // Acts on the archive's path; `evil` is an archive of another user's.
    std::function<void(const fs::path& archive, const fs::path& evil)> act;
    std::string reason;  // the text after "Failed to open {}: "
};

class DownloadedArchive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
        // Without the sticky bit anyone may rename over anyone's entries: the
        // case of a shared folder in TMPDIR, and the widest a race can get.
        test::make_shared_folder(shared(), false);
    }

    fs::path shared() const { return scratch_.root() / "tmp"; }

    // Downloads `bytes` into the shared folder as the launcher would.
    Result<DownloadResult> download(const std::string& name, const std::string& bytes) {
        server_.route("/" + name, Reply::text(bytes));
        return download_file(server_.url("/" + name), shared() / name, channel_.sender, repaint_, make_cancel_flag());
    }

    Scratch scratch_;
    HttpTestServer server_;
    WorkerChannel channel_ = make_worker_channel();
    NullRepaint repaint_;
};

TEST_F(DownloadedArchive, TheFileTheDownloadCreatedIsCheckedAndExtracted) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const std::string bytes = format.archive("the genuine program");
        auto downloaded = download(std::string("archive") + format.suffix, bytes);
        ASSERT_TRUE(downloaded.ok()) << downloaded.error();
        const DownloadResult& file = downloaded.value();
        EXPECT_TRUE(verify_sha256(file.path, sha256_hex(bytes), file.identity).ok());
        const fs::path dest = scratch_.root() / (std::string("dest-") + format.name);
        Status extracted = extract_archive(file.path, dest, file.identity);
        ASSERT_TRUE(extracted.ok()) << extracted.error();
        EXPECT_EQ(read_file(dest / "program.exe"), "the genuine program");
    }
}

TEST_F(DownloadedArchive, AnythingElseAtTheNameFailsToOpenBeforeAByteIsExtracted) {
    const Tampering cases[] = {
        {"another user renames their archive over it",
         [](const fs::path& archive, const fs::path& evil) {
             ASSERT_TRUE(test::as_user(test::kOtherUid, {"replace", archive.string(), evil.string()}));
         },
         platform::kFileReplacedText},
        {"a copy of the same bytes takes its place",
         [](const fs::path& archive, const fs::path&) {
             const fs::path copy = archive.string() + ".copy";
             fs::copy_file(archive, copy);
             fs::rename(copy, archive);
         },
         platform::kFileReplacedText},
        {"a link to another user's archive takes its place",
         [](const fs::path& archive, const fs::path& evil) {
             fs::remove(archive);
             fs::create_symlink(evil, archive);
         },
         platform::system_error_text(ELOOP)},
        {"a FIFO takes its place",
         [](const fs::path& archive, const fs::path&) {
             fs::remove(archive);
             ASSERT_EQ(::mkfifo(archive.c_str(), 0666), 0);
         },
         platform::kNotRegularFileText},
        {"a folder takes its place",
         [](const fs::path& archive, const fs::path&) {
             fs::remove(archive);
             fs::create_directory(archive);
         },
         platform::system_error_text(EISDIR)},
        {"the file now belongs to another user",
         [](const fs::path& archive, const fs::path&) {
             ASSERT_EQ(::chown(archive.c_str(), test::kOtherUid, test::kOtherUid), 0);
         },
         platform::kFileOfOtherUserText},
        {"others may now write the file",
         [](const fs::path& archive, const fs::path&) {
             fs::permissions(archive, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
         },
         platform::kFileWritableByOthersText},
    };
    int run = 0;
    for (const Format& format : kFormats) {
        for (const Tampering& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ": " + c.name);
            const std::string bytes = format.archive("the genuine program");
            const std::string name = "archive-" + std::to_string(++run) + format.suffix;
            auto downloaded = download(name, bytes);
            ASSERT_TRUE(downloaded.ok()) << downloaded.error();
            const DownloadResult& file = downloaded.value();
            // The check passes on the genuine bytes; the swap comes after it.
            ASSERT_TRUE(verify_sha256(file.path, sha256_hex(bytes), file.identity).ok());

            const fs::path evil = scratch_.root() / ("evil-" + name);
            write_file(evil, format.archive("another user's program"));
            ASSERT_EQ(::chown(evil.c_str(), test::kOtherUid, test::kOtherUid), 0);
            c.act(file.path, evil);

            const std::string shown = file.path.string() + ": " + c.reason;
            Status verified = verify_sha256(file.path, sha256_hex(bytes), file.identity);
            ASSERT_FALSE(verified.ok());
            EXPECT_EQ(verified.error(), "Failed to open " + shown);

            const fs::path dest = scratch_.root() / ("dest-" + name);
            Status extracted = extract_archive(file.path, dest, file.identity);
            ASSERT_FALSE(extracted.ok());
            EXPECT_EQ(extracted.error(), format.open_failure + shown);
            EXPECT_FALSE(fs::exists(dest)) << "nothing is extracted";
        }
    }
}

}  // namespace
}  // namespace ostrel
