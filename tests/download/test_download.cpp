// download_file against the tests' own server on 127.0.0.1, into a private
// temporary folder.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "download/download.h"
#include "download/speed_window.h"
#include "http/http_client.h"
#include "platform/platform.h"
#include "support/counting_repaint.h"
#include "support/files.h"
#include "support/http_test_server.h"
#include "support/other_user.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::DownloadOptions;
using ostrel::DownloadProgress;
using ostrel::test::CountingRepaint;
using ostrel::test::Framing;
using ostrel::test::HttpTestServer;
using ostrel::test::read_file;
using ostrel::test::Reply;
using ostrel::test::write_file;
using Clock = std::chrono::steady_clock;

// Sets the cancel flag at the first repaint, that is right after the first
// progress message.
class CancelAtFirstRepaint : public ostrel::RepaintHandle {
public:
    explicit CancelAtFirstRepaint(ostrel::CancelFlag flag) : flag_(std::move(flag)) {}
    void request_repaint() override { ostrel::set_cancelled(flag_); }

private:
    ostrel::CancelFlag flag_;
};

class Download : public ::testing::Test {
protected:
    ostrel::Result<ostrel::DownloadResult> run(const std::string& url, const fs::path& destination,
                                               const DownloadOptions& options = {}) {
        return run_with(url, destination, repaint_, options);
    }

    ostrel::Result<ostrel::DownloadResult> run_with(const std::string& url, const fs::path& destination,
                                                    ostrel::RepaintHandle& repaint, const DownloadOptions& options = {}) {
        return ostrel::download_file(url, destination, channel_.sender, repaint, cancel_, options);
    }

    // Every message posted so far; all of them must be Progress.
    std::vector<DownloadProgress> progress() {
        std::vector<DownloadProgress> out;
        while (auto message = channel_.receiver.try_receive()) {
            const auto* p = std::get_if<ostrel::msg::Progress>(&*message);
            EXPECT_NE(p, nullptr) << "download_file posts only Progress";
            if (p) out.push_back(p->progress);
        }
        return out;
    }

    ostrel::test::ScratchFolder scratch_{"ostrel-download-test"};
    fs::path dir_ = scratch_.path();
    ostrel::WorkerChannel channel_ = ostrel::make_worker_channel();
    ostrel::CancelFlag cancel_ = ostrel::make_cancel_flag();
    CountingRepaint repaint_;
};

struct FramingCase {
    const char* name;
    Framing framing;
    bool declared;
};

class DownloadFraming : public Download, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(DownloadFraming, WritesTheBodyAndReportsTheDeclaredTotal) {
    const FramingCase c = GetParam();
    constexpr std::uint64_t size = 5 * 1024 * 1024 + 17;
    HttpTestServer server;
    server.route("/archive.zip", Reply::generated(size).framing(c.framing));
    const fs::path destination = dir_ / "archive.zip";

    auto result = run(server.url("/archive.zip"), destination);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().path, destination);
    EXPECT_EQ(result.value().bytes, size);
    EXPECT_TRUE(read_file(destination) == ostrel::test::generated_bytes(0, size));

    const auto reports = progress();
    ASSERT_GE(reports.size(), 2u);  // the first chunk and the end at least
    EXPECT_EQ(reports.front().bytes_per_sec, 0.0);  // one sample only
    EXPECT_LE(reports.front().downloaded, ostrel::kDownloadBufferSize);
    std::uint64_t previous = 0;
    for (const auto& p : reports) {
        EXPECT_EQ(p.total, c.declared ? size : 0u);
        EXPECT_GE(p.downloaded, previous);
        previous = p.downloaded;
    }
    EXPECT_EQ(reports.back().downloaded, size);
    EXPECT_EQ(repaint_.count, static_cast<int>(reports.size()));
}

INSTANTIATE_TEST_SUITE_P(Framings, DownloadFraming,
                         ::testing::Values(FramingCase{"declared", Framing::content_length, true},
                                           FramingCase{"close_delimited", Framing::close_delimited, false},
                                           FramingCase{"chunked", Framing::chunked, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, EmptyBodyGivesOneReportAndAnEmptyFile) {
    HttpTestServer server;
    server.route("/empty", Reply::text(""));
    const fs::path destination = dir_ / "empty.bin";
    auto result = run(server.url("/empty"), destination);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().bytes, 0u);
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_EQ(fs::file_size(destination), 0u);
    const auto reports = progress();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (DownloadProgress{0, 0, 0.0}));
}

TEST_F(Download, CreatesMissingFoldersAndTruncatesAnExistingFile) {
    HttpTestServer server;
    server.route("/f", Reply::text("new content"));
    const fs::path destination = dir_ / "a" / "b" / "c" / "file.zip";
    {
        // Done with: a download that is still held is no leftover.
        auto first = run(server.url("/f"), destination);
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_EQ(read_file(destination), "new content");
    }

    write_file(destination, std::string(100000, 'x'));
    auto second = run(server.url("/f"), destination);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(read_file(destination), "new content");
}

// Under umask 0277 the downloaded file came out 0400.
TEST_F(Download, TheFileIsTheUsersToReadAndWriteWhateverTheUmask) {
    HttpTestServer server;
    server.route("/f", Reply::text("content"));
    const fs::path destination = dir_ / "file.zip";
    const mode_t saved = ::umask(0277);
    auto result = run(server.url("/f"), destination);
    ::umask(saved);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(destination), "content");
}

TEST_F(Download, ErrorStatusCreatesNoFile) {
    HttpTestServer server;
    server.route("/gone", Reply::generated(64 * 1024 * 1024, 404).with_reason("Nope"));
    server.route("/busy", Reply::text("later", 503));
    for (const auto& [path, text] : {std::pair{"/gone", "404 Not Found"}, std::pair{"/busy", "503 Service Unavailable"}}) {
        const fs::path destination = dir_ / "sub" / "file.zip";
        const std::string url = server.url(path);
        auto result = run(url, destination);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Download from " + url + " returned HTTP " + text);
        EXPECT_FALSE(fs::exists(dir_ / "sub")) << "nothing is created before the status is known good";
    }
    EXPECT_TRUE(progress().empty());
}

TEST_F(Download, NoResponseCreatesNoFile) {
    std::string refused;
    {
        HttpTestServer gone;
        refused = gone.url("/file.zip");
    }
    HttpTestServer tls(ostrel::test::TlsIdentity::self_signed());
    tls.route("/file.zip", Reply::text("secret"));
    HttpTestServer slow;
    slow.route("/file.zip", Reply::text("late").delay_head(5s));

    struct Case {
        std::string url;
        ostrel::http::ErrorKind kind;
        std::chrono::milliseconds timeout;
    };
    const Case cases[] = {
        {refused, ostrel::http::ErrorKind::connect, 5s},
        {tls.url("/file.zip"), ostrel::http::ErrorKind::tls, 5s},
        {slow.url("/file.zip"), ostrel::http::ErrorKind::timeout, 300ms},
        {"ftp://127.0.0.1:1/file.zip", ostrel::http::ErrorKind::invalid_url, 5s},
    };
    for (const Case& c : cases) {
        DownloadOptions options;
        options.timeout = c.timeout;
        const fs::path destination = dir_ / "file.zip";
        auto result = run(c.url, destination, options);
        ASSERT_FALSE(result.ok()) << c.url;
        EXPECT_EQ(result.error(),
                  "Failed to download from " + c.url + ": " + std::string(ostrel::http::display_text(c.kind)));
        EXPECT_FALSE(fs::exists(destination));
    }
    EXPECT_NE(std::string(ostrel::http::display_text(ostrel::http::ErrorKind::tls)).find("TLS"), std::string::npos);
    EXPECT_EQ(tls.request_count(), 0u);
}

TEST_F(Download, CancelBeforeTheFirstReadRemovesTheNewFile) {
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(1 << 20));
    ostrel::set_cancelled(cancel_);
    const fs::path destination = dir_ / "new" / "file.zip";
    write_file(dir_ / "unrelated", "stays");
    // The wait for the head wakes for a cancel too; here the head must come
    // first, however slow the machine.
    DownloadOptions options;
    options.wake_interval = 60s;
    auto result = run(server.url("/file.zip"), destination, options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download cancelled");
    EXPECT_EQ(server.request_count(), 1u);     // the request was sent
    EXPECT_TRUE(fs::is_directory(dir_ / "new"));  // the folder was made and stays
    EXPECT_FALSE(fs::exists(destination));       // the file was made and removed
    EXPECT_TRUE(progress().empty());
}

TEST_F(Download, CancelMidDownloadRemovesThePartialFile) {
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(8 << 20));
    CancelAtFirstRepaint canceller(cancel_);
    const fs::path destination = dir_ / "file.zip";
    auto result = run_with(server.url("/file.zip"), destination, canceller);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download cancelled");
    EXPECT_FALSE(fs::exists(destination));
    const auto reports = progress();
    ASSERT_EQ(reports.size(), 1u);  // the first chunk's report; the next read never came
    EXPECT_GT(reports[0].downloaded, 0u);
    EXPECT_EQ(reports[0].total, 8u << 20);
}

// Something put at the destination's name while the body arrives, here a
// link to another file, is not the download's to remove when it is cancelled.
TEST_F(Download, CancelLeavesALinkThatReplacedThePartialFile) {
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(8 << 20));
    const fs::path destination = dir_ / "file.zip";
    const fs::path target = dir_ / "elsewhere";
    write_file(target, "not the download's");

    class ReplaceThenCancel : public ostrel::RepaintHandle {
    public:
        ReplaceThenCancel(fs::path destination, fs::path target, ostrel::CancelFlag flag)
            : destination_(std::move(destination)), target_(std::move(target)), flag_(std::move(flag)) {}
        void request_repaint() override {
            fs::remove(destination_);
            fs::create_symlink(target_, destination_);
            ostrel::set_cancelled(flag_);
        }

    private:
        fs::path destination_;
        fs::path target_;
        ostrel::CancelFlag flag_;
    } replacer(destination, target, cancel_);

    auto result = run_with(server.url("/file.zip"), destination, replacer);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download cancelled");
    EXPECT_TRUE(fs::is_symlink(destination));
    EXPECT_EQ(read_file(target), "not the download's");
}

TEST_F(Download, StallMidBodyFailsAndLeavesThePartialFile) {
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(100000).stall(40000));
    const fs::path destination = dir_ / "file.zip";
    DownloadOptions options;
    options.timeout = 1s;  // the head's wait and each read's
    const auto start = Clock::now();
    auto result = run(server.url("/file.zip"), destination, options);
    EXPECT_GE(Clock::now() - start, 1s);
    EXPECT_LT(Clock::now() - start, 5s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to read download stream: operation timed out");
    EXPECT_TRUE(read_file(destination) == ostrel::test::generated_bytes(0, 40000));
    const auto reports = progress();
    ASSERT_FALSE(reports.empty());
    EXPECT_LE(reports.back().downloaded, 40000u);  // no final report after a failure
}

// A server that sends part of the body and then nothing: the row must catch
// up with what arrived although no further chunk comes to trigger a report,
// and a cancel must end the download at once, not when the wait for data
// times out.
TEST_F(Download, SilentServerStillShowsProgressAndHonoursCancel) {
    constexpr std::uint64_t size = 607539;  // about 593.3 KB
    constexpr std::uint64_t sent = 100000;
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(size).stall(sent));  // silent until the client goes
    const fs::path destination = dir_ / "file.zip";
    DownloadOptions options;
    options.timeout = 20s;  // the bound of one wait for data; far beyond what the test allows

    ostrel::Result<ostrel::DownloadResult> result = ostrel::Error{"not run"};
    std::thread worker([&] { result = run(server.url("/file.zip"), destination, options); });

    // Watch the rows as the window would.
    const auto start = Clock::now();
    std::optional<Clock::time_point> first_report;
    std::optional<Clock::time_point> caught_up;
    std::vector<DownloadProgress> seen;
    while (!caught_up && Clock::now() - start < 15s) {
        for (const DownloadProgress& p : progress()) {
            if (!first_report) first_report = Clock::now();
            seen.push_back(p);
            if (p.downloaded == sent) caught_up = Clock::now();
        }
        std::this_thread::sleep_for(2ms);
    }
    const auto cancelled_at = Clock::now();
    ostrel::set_cancelled(cancel_);
    worker.join();
    const double cancel_took = std::chrono::duration<double>(Clock::now() - cancelled_at).count();

    ASSERT_TRUE(first_report.has_value());
    ASSERT_TRUE(caught_up.has_value()) << "the last report showed " << seen.back().downloaded << " of " << sent
                                       << " bytes that had arrived";
    // A wake comes every 100 ms; the rest is room for a busy machine.
    EXPECT_LT(std::chrono::duration<double>(*caught_up - *first_report).count(), 3.0);
    EXPECT_EQ(seen.back().total, size);
    EXPECT_LT(cancel_took, 3.0) << "the wait for data is 20 s";
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download cancelled");
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(progress().empty()) << "nothing is reported after the cancel";
}

// A server that accepts the request and keeps its answer back holds no
// cancel either: the wait for the response head wakes for it too.
TEST_F(Download, CancelWhileTheServerKeepsTheHeadBack) {
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(1000).delay_head(20s));
    const fs::path destination = dir_ / "file.zip";
    DownloadOptions options;
    options.timeout = 20s;  // the head's time-out; far beyond what the test allows

    ostrel::Result<ostrel::DownloadResult> result = ostrel::Error{"not run"};
    std::thread worker([&] { result = run(server.url("/file.zip"), destination, options); });
    std::this_thread::sleep_for(300ms);
    const auto cancelled_at = Clock::now();
    ostrel::set_cancelled(cancel_);
    worker.join();
    const double cancel_took = std::chrono::duration<double>(Clock::now() - cancelled_at).count();

    EXPECT_LT(cancel_took, 3.0) << "the head comes after 20 s";
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download cancelled");
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(progress().empty());
}

// A server that keeps the connection busy with a byte now and then never
// lets a wait for data time out; the low-speed limit ends it the same way.
TEST_F(Download, TricklingServerFailsLikeATimedOutWait) {
    struct Case {
        const char* name;
        Framing framing;
    };
    const Case cases[] = {{"declared", Framing::content_length}, {"chunked", Framing::chunked}};
    for (const Case& c : cases) {
        HttpTestServer server;
        server.route("/launcher.zip", Reply::generated(20).trickle(1, 500ms).framing(c.framing));  // 2 bytes a second
        const fs::path destination = dir_ / "launcher.zip";
        DownloadOptions options;
        options.timeout = 5s;
        options.low_speed_window = 1s;
        EXPECT_EQ(options.low_speed_bytes_per_second, 4u);
        const auto start = Clock::now();
        auto result = run(server.url("/launcher.zip"), destination, options);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_FALSE(result.ok()) << c.name << ": the whole body arrived after " << elapsed << " s";
        EXPECT_EQ(result.error(), "Failed to read download stream: " +
                                      std::string(ostrel::http::display_text(ostrel::http::ErrorKind::timeout)))
            << c.name;
        EXPECT_LT(elapsed, 8.0) << c.name << ": the whole body takes 10 s";
        EXPECT_TRUE(fs::exists(destination)) << c.name << ": the partial file stays";
        progress();
    }
    EXPECT_EQ(ostrel::kDownloadLowSpeedBytesPerSecond, 4u);
    EXPECT_EQ(ostrel::kDownloadLowSpeedWindow, 300s);
    EXPECT_EQ(DownloadOptions{}.low_speed_window, 300s);
    EXPECT_EQ(DownloadOptions{}.wake_interval, 100ms);
}

TEST_F(Download, BrokenBodyFailsAndLeavesThePartialFile) {
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(100000).close_after_bytes(30000));
    const fs::path destination = dir_ / "file.zip";
    auto result = run(server.url("/file.zip"), destination);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to read download stream: " +
                                  std::string(ostrel::http::display_text(ostrel::http::ErrorKind::body)));
    EXPECT_TRUE(read_file(destination) == ostrel::test::generated_bytes(0, 30000));
}

// The shared temporary folder may hold a link that another user planted at
// the archive's name; the download must not write through it.
TEST_F(Download, SymbolicLinkAtTheDestinationIsNotFollowed) {
    HttpTestServer server;
    server.route("/file.zip", Reply::text("attacker wants this written"));
    const fs::path victim = dir_ / "victim";
    write_file(victim, "precious");
    struct Case {
        const char* name;
        fs::path target;
    };
    const Case cases[] = {{"to an existing file", victim}, {"dangling", dir_ / "would-be-created"}};
    for (const Case& c : cases) {
        const fs::path destination = dir_ / "ostrel-snapshot-1.zip";
        fs::remove(destination);
        fs::create_symlink(c.target, destination);
        auto result = run(server.url("/file.zip"), destination);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), "Failed to create file " + destination.string() + ": " + ostrel::platform::system_error_text(EEXIST))
            << c.name;
        EXPECT_TRUE(fs::is_symlink(destination)) << c.name;
    }
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::exists(dir_ / "would-be-created"));
}

TEST_F(Download, FileSystemFailures) {
    HttpTestServer server;
    server.route("/f", Reply::text("content"));
    const std::string url = server.url("/f");
    write_file(dir_ / "plain", "a file, not a folder");
    fs::create_directory(dir_ / "folder");

    auto under_file = run(url, dir_ / "plain" / "sub" / "file.zip");
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Failed to create directory " + (dir_ / "plain" / "sub").string() + ": " +
                                      ostrel::platform::system_error_text(ENOTDIR));

    auto onto_folder = run(url, dir_ / "folder");
    ASSERT_FALSE(onto_folder.ok());
    EXPECT_EQ(onto_folder.error(), "Failed to create file " + (dir_ / "folder").string() + ": " + ostrel::platform::system_error_text(EEXIST));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));

    // A write the system refuses: files of this process may not grow past
    // 4 KiB for a moment (and say so with an error, not a signal).
    server.route("/big", Reply::generated(64 * 1024));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto too_big = run(server.url("/big"), dir_ / "big.zip");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error(), "Failed to write to file: " + ostrel::platform::system_error_text(EFBIG));
    EXPECT_TRUE(read_file(dir_ / "big.zip") == ostrel::test::generated_bytes(0, 4096));
}

// What another local user may have put at the name in a shared temporary
// folder (sticky, like /tmp): the download either makes a new file of its
// own there or fails and leaves the entry alone; it never writes into or
// through an entry that it did not make.
TEST(DownloadIntoSharedFolder, CreatesANewPrivateFileOrFails) {
    if (!ostrel::test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const ostrel::test::ScratchFolder scratch("ostrel-download-shared");
    const fs::path root = scratch.path();
    const fs::path shared = root / "tmp";
    ostrel::test::make_shared_folder(shared, true);
    const fs::path precious = root / "precious";
    write_file(precious, "the user's own data");

    HttpTestServer server;
    server.route("/archive.zip", Reply::text("the genuine archive"));
    constexpr unsigned other = ostrel::test::kOtherUid;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;  // empty: nothing there
        bool created;
    };
    const Case cases[] = {
        {"nothing at the name", {}, true},
        {"the user's own stale file",
         [](const fs::path& at) {
             write_file(at, std::string(100000, 'x'));
             fs::permissions(at, fs::perms::all);
         },
         true},
        {"another user's file",
         [](const fs::path& at) { ASSERT_TRUE(ostrel::test::as_user(other, {"plant", at.string(), "planted"})); }, false},
        {"another user's link to the user's file",
         [&](const fs::path& at) { ASSERT_TRUE(ostrel::test::as_user(other, {"link", precious.string(), at.string()})); },
         false},
        {"another user's dangling link",
         [&](const fs::path& at) {
             ASSERT_TRUE(ostrel::test::as_user(other, {"link", (root / "would-be-created").string(), at.string()}));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = shared / "ostrel-snapshot-1.zip";
        std::error_code ignored;
        fs::remove(destination, ignored);
        if (c.plant) c.plant(destination);
        struct stat before {};
        const bool planted = ::lstat(destination.c_str(), &before) == 0;

        ostrel::WorkerChannel channel = ostrel::make_worker_channel();
        CountingRepaint repaint;
        auto result = ostrel::download_file(server.url("/archive.zip"), destination, channel.sender, repaint,
                                            ostrel::make_cancel_flag());
        struct stat after {};
        ASSERT_EQ(::lstat(destination.c_str(), &after), 0);
        if (c.created) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(read_file(destination), "the genuine archive");
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_uid, ::geteuid());
            EXPECT_EQ(after.st_mode & 07777, 0600u) << "readable by the user alone";
            EXPECT_EQ(result.value().identity,
                      (ostrel::platform::FileIdentity{static_cast<std::uint64_t>(after.st_dev),
                                                      static_cast<std::uint64_t>(after.st_ino)}));
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "Failed to create file " + destination.string() + ": " +
                                          ostrel::platform::system_error_text(EEXIST));
            ASSERT_TRUE(planted);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the planted entry stays as it was";
            EXPECT_EQ(after.st_uid, other);
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
    EXPECT_EQ(read_file(precious), "the user's own data");
    EXPECT_FALSE(fs::exists(root / "would-be-created"));
}

// A clock that the test steps: every call is `step` later than the one
// before, so each read of the body is `step` apart.
struct SteppingClock {
    Clock::time_point next = Clock::time_point() + 1h;
    std::chrono::milliseconds step;
    int calls = 0;
    Clock::time_point operator()() {
        ++calls;
        const auto now = next;
        next += step;
        return now;
    }
};

// The clock is read at the start, after every chunk, and at the end, so the
// chunk times are known, and with them which chunks must be reported: the
// first, then each at least 100 ms after the last report, then the end.
TEST_F(Download, ProgressIsThrottledAndEndsWithAFinalReport) {
    constexpr std::uint64_t size = 200 * 1024;
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(size));
    for (auto step : {30ms, 100ms, 250ms, 7ms}) {
        auto clock = std::make_shared<SteppingClock>();
        clock->step = step;
        DownloadOptions options;
        options.clock = [clock] { return (*clock)(); };
        auto result = run(server.url("/file.zip"), dir_ / "file.zip", options);
        ASSERT_TRUE(result.ok()) << result.error();

        const int chunks = clock->calls - 2;  // less the start and the end
        ASSERT_GE(chunks, static_cast<int>(size / ostrel::kDownloadBufferSize));
        std::vector<double> expected_times;  // seconds since the start, per report
        std::chrono::milliseconds last{0};
        for (int i = 1; i <= chunks; ++i) {
            const auto at = step * i;
            if (expected_times.empty() || at - last >= 100ms) {
                expected_times.push_back(std::chrono::duration<double>(at).count());
                last = at;
            }
        }
        expected_times.push_back(std::chrono::duration<double>(step * (chunks + 1)).count());

        const auto reports = progress();
        ASSERT_EQ(reports.size(), expected_times.size()) << "step " << step.count() << " ms";
        EXPECT_EQ(reports.front().bytes_per_sec, 0.0);
        EXPECT_EQ(reports.back().downloaded, size);
        // Each report's rate is the window's over the reports' own times.
        std::vector<ostrel::SpeedSample> samples;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const double expected = ostrel::update_speed_window(samples, expected_times[i], reports[i].downloaded);
            EXPECT_DOUBLE_EQ(reports[i].bytes_per_sec, expected) << "report " << i << ", step " << step.count();
        }
    }
}

// With the real clock: a body that trickles for about 0.6 s gives a handful
// of reports, not one per chunk: at most one per 100 ms and the final one.
TEST_F(Download, RealClockReportsAboutTenTimesASecond) {
    HttpTestServer server;
    server.route("/file.zip", Reply::generated(60 * 200).trickle(200, 10ms));
    const auto start = Clock::now();
    auto result = run(server.url("/file.zip"), dir_ / "file.zip");
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(result.ok()) << result.error();
    const auto reports = progress();
    EXPECT_GE(reports.size(), 3u);
    EXPECT_LE(static_cast<double>(reports.size()), elapsed / 0.1 + 2) << elapsed << " s";
    EXPECT_EQ(reports.back().downloaded, 60u * 200);
    EXPECT_GT(reports.back().bytes_per_sec, 0.0);
}

}  // namespace
