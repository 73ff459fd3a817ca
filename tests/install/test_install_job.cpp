// The install job end to end: a release service on 127.0.0.1, the real
// download, digest check, extraction and swap, and the messages the window
// would receive.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "install/install_job.h"
#include "install/launch_instance.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/descriptor_limit.h"
#include "support/files.h"
#include "support/job_fixture.h"
#include "support/other_user.h"
#include "support/stderr_capture.h"
#include "support/x11_driver.h"
#include "support/zip_writer.h"

namespace {

// A read of a directory that fails once, as a directory on a failing disk or
// network share does: the failed read leaves the stream where it was, so
// the read after it goes on with the same entry.
struct ReaddirFault {
    std::mutex mutex;
    std::string directory;  // the folder whose listing fails; empty: none
    int fail_on_read = 0;   // 1: the first read of that folder's stream fails
    int reads = 0;
};
ReaddirFault g_readdir_fault;

std::string directory_of(DIR* stream) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::dirfd(stream));
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

}  // namespace

// Every listing in this test program passes through here, the launcher's
// own and the standard library's.
extern "C" struct dirent* readdir(DIR* stream) {
    using Readdir = struct dirent* (*)(DIR*);
    static const Readdir real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    {
        std::lock_guard<std::mutex> hold(g_readdir_fault.mutex);
        if (!g_readdir_fault.directory.empty() && directory_of(stream) == g_readdir_fault.directory &&
            ++g_readdir_fault.reads == g_readdir_fault.fail_on_read) {
            errno = EIO;
            return nullptr;
        }
    }
    return real(stream);
}

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstallJob : public JobTest {
public:
    // The release as the update check would hand it over, for an archive
    // the service serves under `file`.
    ReleaseInfo release_for(const std::string& version, const std::string& file) const {
        ReleaseInfo release;
        release.version = version;
        release.downloads.push_back({"Linux", service_->url("/files/other-Linux64.tar.gz"), "linux", std::nullopt, std::nullopt});
        release.downloads.push_back({"Windows", service_->url("/files/" + file), "windows",
                                     service_->url("/mirror/" + file), service_->url("/files/" + file + ".sha256")});
        return release;
    }

    std::vector<WorkerMsg> install(const ReleaseInfo& release) {
        install_snapshot(channel_.sender, *repaint_, release, cancel_, InstallTimeouts{5s, 5s});
        return drain(channel_.receiver);
    }

    fs::path archive_path(const std::string& version_form) const {
        return temp_folder() / ("ostrel-snapshot-" + version_form + ".zip");
    }

    fs::path temp_instance_folder() const { return data_folder() / "instances" / "snapshot-temp"; }
    fs::path backup_folder() const { return data_folder() / "instances" / "snapshot-old"; }
    // What a swap leaves in the instances folder until both its renames are done.
    fs::path swap_record() const { return data_folder() / "instances" / "swap-in-progress"; }

    // The backups renamed aside in the instances folder, for a later start
    // to remove.
    std::vector<fs::path> backups_set_aside() const {
        std::vector<fs::path> set_aside;
        for (const auto& entry : fs::directory_iterator(data_folder() / "instances")) {
            if (entry.path().filename().string().starts_with(".snapshot-old.")) set_aside.push_back(entry.path());
        }
        return set_aside;
    }

    void expect_no_leftovers() const {
        EXPECT_FALSE(fs::exists(data_folder() / "instances" / "snapshot-old"));
        EXPECT_FALSE(fs::exists(data_folder() / "instances" / "snapshot-temp"));
        EXPECT_FALSE(fs::exists(swap_record())) << "the swap is finished";
        EXPECT_TRUE(fs::is_empty(temp_folder())) << "the archive is removed";
    }
};

TEST_F(InstallJob, FirstInstallFlattensTheTopFolderAndAsksForLaunch) {
    serve("ostrel-Win64.zip", demo_product_zip("2026-03-01", "Ostrel.app"));
    const std::vector<WorkerMsg> messages = install(release_for("2026-03-01", "ostrel-Win64.zip"));

    const std::vector<WorkerMsg> expected = {msg::Downloading{"2026-03-01"}, msg::Installing{"2026-03-01"},
                                             msg::Launch{"2026-03-01"}};
    EXPECT_EQ(without_progress(messages), expected) << describe(messages);
    ASSERT_TRUE(std::holds_alternative<msg::Progress>(messages.at(1))) << describe(messages);
    const auto& last_progress = std::get<msg::Progress>(messages.at(messages.size() - 3)).progress;
    EXPECT_EQ(last_progress.downloaded, fs::file_size(served_folder() / "ostrel-Win64.zip"));
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "2026-03-01");
    EXPECT_TRUE(fs::exists(instance_folder() / "ostrel-windows-x64-gui.exe"));
    EXPECT_TRUE(fs::exists(instance_folder() / "ImageJ-win64.exe"));
    EXPECT_GE(repaint_->count.load(), static_cast<int>(messages.size()));
    expect_no_leftovers();
}

TEST_F(InstallJob, AnUpdateReplacesTheOldInstanceAndDropsTheBackup) {
    preinstall({{"VERSION", "old"}, {"old-only.txt", "gone after the update"}});
    fs::create_directories(data_folder() / "instances" / "snapshot-old" / "stale");  // left by an earlier run
    fs::create_directories(data_folder() / "instances" / "snapshot-temp" / "stale");
    serve("ostrel-Win64.zip", demo_product_zip("6.0.0 (snapshot 41)"));

    const auto messages = install(release_for("6.0.0 (snapshot 41)", "ostrel-Win64.zip"));

    EXPECT_EQ(without_progress(messages).back(), WorkerMsg(msg::Launch{"6.0.0 (snapshot 41)"})) << describe(messages);
    const auto tree = tree_of(instance_folder());
    EXPECT_EQ(tree.at("VERSION"), "6.0.0 (snapshot 41)");
    EXPECT_EQ(tree.count("old-only.txt"), 0u);
    expect_no_leftovers();
}

TEST_F(InstallJob, NamesTheArchiveAfterTheVersionInTheTempFolder) {
    // Hold the archive at its name by making the digest fail: the job then
    // removes it, so look while the digest is being fetched.
    serve("ostrel-Win64.zip", demo_product_zip("v"));
    std::optional<bool> archive_seen;
    service_->server().route("/files/ostrel-Win64.zip.sha256", [&](const Request&, ResponseWriter& out) {
        archive_seen = fs::exists(archive_path("a-b-c-d"));
        out.send_reply(Reply::status_only(404));
    });
    install(release_for("a b/c\\d", "ostrel-Win64.zip"));
    EXPECT_EQ(archive_seen, true);
    expect_no_leftovers();
}

TEST_F(InstallJob, TheMirrorTakesOverWhenThePrimaryFails) {
    serve("ostrel-Win64.zip", demo_product_zip("2"));
    service_->fail_primary_downloads(503);
    StderrCapture captured_stderr;
    const auto messages = install(release_for("2", "ostrel-Win64.zip"));
    const std::string standard_error = captured_stderr.take();

    EXPECT_EQ(without_progress(messages).back(), WorkerMsg(msg::Launch{"2"})) << describe(messages);
    EXPECT_EQ(standard_error, "Primary download failed (Download from " + service_->url("/files/ostrel-Win64.zip") +
                                  " returned HTTP 503 Service Unavailable), trying mirror: " +
                                  service_->url("/mirror/ostrel-Win64.zip") + "\n");
}

// Each failure the service can provoke, with what the window is told. The
// installed snapshot must come out of every one of them untouched.
class FailuresLeaveTheInstalledSnapshotAlone : public InstallJob, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FailuresLeaveTheInstalledSnapshotAlone, InEachCase) {
    struct Case {
        const char* what;
        std::function<void(InstallJob&, ReleaseInfo&)> arrange;
        std::function<std::string(InstallJob&)> expected_error;
        size_t message_count;  // 1: nothing to download; 2: the download failed; 3: the installation failed
    };
    const std::string file = "ostrel-Win64.zip";
    const std::vector<Case> cases = {
        {"no Windows archive",
         [](InstallJob&, ReleaseInfo& r) { r.downloads[1].url = r.downloads[1].url.substr(0, r.downloads[1].url.size() - 9) + "win64.zip"; },
         [](InstallJob&) { return std::string("No compatible download found for your platform"); }, 1},
        {"primary and mirror fail",
         [](InstallJob& t, ReleaseInfo&) { t.service_->fail_primary_downloads(500); t.service_->fail_mirror_downloads(404); },
         [&](InstallJob& t) { return "Download failed: Download from " + t.service_->url("/mirror/" + file) + " returned HTTP 404 Not Found"; }, 2},
        {"no digest URL", [](InstallJob&, ReleaseInfo& r) { r.downloads[1].sha256_url.reset(); },
         [](InstallJob&) { return std::string("Installation failed: artifact has no sha256_url; refusing to verify"); }, 3},
        {"digest answers 404", [](InstallJob& t, ReleaseInfo&) { t.service_->fail_digests_with_status(404); },
         [&](InstallJob& t) { return "Installation failed: Checksum URL " + t.service_->url("/files/" + file + ".sha256") + " returned HTTP 404 Not Found"; }, 3},
        {"digest of other bytes", [](InstallJob& t, ReleaseInfo&) { t.service_->publish_wrong_digests(); },
         [&](InstallJob& t) {
             const std::string bytes = tree_of(t.served_folder()).at(file);
             return "Installation failed: checksum mismatch: expected " + sha256_hex(bytes + "tampered") + ", got " + sha256_hex(bytes);
         }, 3},
        {"digest with a file name", [&](InstallJob& t, ReleaseInfo&) {
             const std::string bytes = tree_of(t.served_folder()).at(file);
             t.service_->server().route("/files/" + file + ".sha256", Reply::text(sha256_hex(bytes) + "  " + file + "\n"));
         },
         [&](InstallJob& t) {
             const std::string digest = sha256_hex(tree_of(t.served_folder()).at(file));
             // The expected text is shown lower-cased, file name and all.
             return "Installation failed: checksum mismatch: expected " + digest + "  ostrel-win64.zip, got " + digest;
         }, 3},
    };
    const std::map<std::string, std::string> installed = {{"VERSION", "installed"}, {"bin/tool", "keep me"}};
    const std::map<std::string, std::string> installed_tree = {{"VERSION", "installed"}, {"bin/", ""}, {"bin/tool", "keep me"}};
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 6u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    preinstall(installed);
    serve(file, demo_product_zip("new"));
    ReleaseInfo release = release_for("new", file);
    c.arrange(*this, release);
    StderrCapture captured_stderr;
    const auto messages = without_progress(install(release));
    captured_stderr.take();

    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), WorkerMsg(msg::Error{c.expected_error(*this)})) << describe(messages);
    EXPECT_EQ(messages.size(), c.message_count) << describe(messages);
    EXPECT_EQ(tree_of(instance_folder()), installed_tree);
    if (c.message_count == 3) {
        EXPECT_FALSE(fs::exists(archive_path("new"))) << "the archive is removed after a failed install";
    }
}

INSTANTIATE_TEST_SUITE_P(InstallJob, FailuresLeaveTheInstalledSnapshotAlone, ::testing::Range<std::size_t>(0, 6));

TEST_F(InstallJob, AnArchiveThatIsNoZipFailsTheInstallation) {
    preinstall({{"VERSION", "installed"}});
    serve("ostrel-Win64.zip", "this is not a zip archive");
    const auto messages = without_progress(install(release_for("new", "ostrel-Win64.zip")));
    ASSERT_EQ(messages.size(), 3u) << describe(messages);
    ASSERT_TRUE(std::holds_alternative<msg::Error>(messages.back()));
    EXPECT_TRUE(std::get<msg::Error>(messages.back()).message.starts_with("Installation failed: "));
    EXPECT_EQ(tree_of(instance_folder()), (std::map<std::string, std::string>{{"VERSION", "installed"}}));
    EXPECT_FALSE(fs::exists(archive_path("new")));
}

class CancelDuringTheDownloadTriesTheMirrorAndReportsCancelled
    : public InstallJob, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelDuringTheDownloadTriesTheMirrorAndReportsCancelled, InEachCase) {
    const bool with_mirror = GetParam();
    SCOPED_TRACE(with_mirror ? "with mirror" : "without mirror");
    preinstall({{"VERSION", "installed"}});
    serve("ostrel-Win64.zip", demo_product_zip("new") + std::string(256 * 1024, 'x'));
    service_->hold_downloads();  // never released: the download ends by its cancel
    ReleaseInfo release = release_for("new", "ostrel-Win64.zip");
    if (!with_mirror) release.downloads[1].mirror_url.reset();

    StderrCapture captured_stderr;
    std::thread job([&] { install_snapshot(channel_.sender, *repaint_, release, cancel_, InstallTimeouts{5s, 5s}); });
    std::vector<WorkerMsg> messages;
    // Cancel as the window's Cancel button would, once bytes are flowing.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = channel_.receiver.try_receive();
        if (!message) { std::this_thread::sleep_for(1ms); continue; }
        messages.push_back(*message);
        if (std::holds_alternative<msg::Progress>(*message)) break;
    }
    set_cancelled(cancel_);
    job.join();
    const std::string standard_error = captured_stderr.take();
    for (auto& m : drain(channel_.receiver)) messages.push_back(m);

    EXPECT_EQ(without_progress(messages), (std::vector<WorkerMsg>{msg::Downloading{"new"}, msg::Cancelled{}})) << describe(messages);
    EXPECT_EQ(standard_error.find("Primary download failed (Download cancelled), trying mirror: ") == 0, with_mirror) << standard_error;
    EXPECT_FALSE(fs::exists(archive_path("new"))) << "a cancelled download leaves no partial file";
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "installed");
}

INSTANTIATE_TEST_SUITE_P(InstallJob, CancelDuringTheDownloadTriesTheMirrorAndReportsCancelled,
                         ::testing::Values(true, false));

// A failed install must not leave the disk full: neither its archive in the
// temporary folder nor a half-unpacked snapshot-temp stays behind.
class AFailedInstallRemovesItsArchiveAndItsTemporaryInstance
    : public InstallJob, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AFailedInstallRemovesItsArchiveAndItsTemporaryInstance, InEachCase) {
    const std::string file = "ostrel-Win64.zip";
    const std::string product = demo_product_zip("new", "Ostrel.app");
    const struct {
        const char* what;
        std::function<void(InstallJob&)> arrange;
        std::string error_start;
    } cases[] = {
        {"both downloads cut short",
         [&](InstallJob& t) {
             t.service_->server().route("/files/" + file, Reply::text(product).close_after_bytes(product.size() / 2));
             t.service_->server().route("/mirror/" + file, Reply::text(product).close_after_bytes(product.size() / 2));
         },
         "Download failed: "},
        {"the archive stops unpacking half way",
         [&](InstallJob& t) {
             // "bin" is a file, so "bin/tool" has no folder to go into.
             t.serve(file, make_zip({{"VERSION", "new", std::nullopt}, {"bin", "a file", std::nullopt},
                                     {"bin/tool", "x", std::nullopt}}));
         },
         "Installation failed: Failed to create parent directory: "},
        {"the digest names other bytes", [](InstallJob& t) { t.service_->publish_wrong_digests(); },
         "Installation failed: checksum mismatch: "},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 3u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    preinstall({{"VERSION", "installed"}});
    serve(file, product);
    c.arrange(*this);
    StderrCapture captured_stderr;
    const auto messages = without_progress(install(release_for("new", file)));
    captured_stderr.take();

    ASSERT_FALSE(messages.empty());
    ASSERT_TRUE(std::holds_alternative<msg::Error>(messages.back())) << describe(messages);
    EXPECT_TRUE(std::get<msg::Error>(messages.back()).message.starts_with(c.error_start)) << describe(messages);
    EXPECT_FALSE(fs::exists(archive_path("new")));
    EXPECT_FALSE(fs::exists(temp_instance_folder()));
    EXPECT_EQ(tree_of(instance_folder()), (std::map<std::string, std::string>{{"VERSION", "installed"}}));
}

INSTANTIATE_TEST_SUITE_P(InstallJob, AFailedInstallRemovesItsArchiveAndItsTemporaryInstance,
                         ::testing::Range<std::size_t>(0, 3));

// A download killed with its launcher leaves a partial archive, which no
// later install of that version would remove; the next install removes the
// archives that any run before it left.
TEST_F(InstallJob, AnInstallRemovesTheArchivesOfKilledRuns) {
    const fs::path killed = archive_path("5.0.0");
    write_file(killed, "the first half of 5.0.0");
    fs::last_write_time(killed, fs::file_time_type::clock::now() - 2min);
    // Written to a moment ago: the download of a launcher on another data
    // folder, which may not hold it yet.
    const fs::path fresh = archive_path("5.0.1");
    write_file(fresh, "the first half of 5.0.1");
    const fs::path unrelated = temp_folder() / "ostrel-snapshot-5.0.0.zip.kept";
    write_file(unrelated, "not the launcher's");
    serve("ostrel-Win64.zip", demo_product_zip("6.0.0"));

    const auto messages = install(release_for("6.0.0", "ostrel-Win64.zip"));
    EXPECT_EQ(without_progress(messages).back(), WorkerMsg(msg::Launch{"6.0.0"})) << describe(messages);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(unrelated));
}

// Two launchers of one user, each with a data folder of its own, and one
// temporary folder, installing the same version: the second one's download
// used to remove the first one's held archive at the shared name, which
// then failed its check. A held name is taken; the download goes to the
// private folder, and the held file stays as it is.
TEST_F(InstallJob, AnArchiveNameThatAnotherLauncherHoldsIsTaken) {
    const std::string zip = demo_product_zip("new");
    serve("ostrel-Win64.zip", zip);
    Result<platform::OutputFile> other = platform::OutputFile::create_new_private(archive_path("new"));
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(other.value().write_all("the other launcher's first half", 31).ok());
    const fs::path private_archive = data_folder() / "temp" / archive_path("new").filename();
    std::optional<bool> seen_in_private_folder;
    service_->server().route("/files/ostrel-Win64.zip.sha256", [&](const Request&, ResponseWriter& out) {
        seen_in_private_folder = fs::exists(private_archive);
        out.send_reply(Reply::text(sha256_hex(zip) + "\n"));
    });

    const auto messages = install(release_for("new", "ostrel-Win64.zip"));
    EXPECT_EQ(without_progress(messages).back(), WorkerMsg(msg::Launch{"new"})) << describe(messages);
    EXPECT_EQ(seen_in_private_folder, true);
    EXPECT_FALSE(fs::exists(private_archive)) << "the archive is removed after the install";
    EXPECT_EQ(read_file(archive_path("new")), "the other launcher's first half");
}

// A failed install removes the archive it downloaded, never what took its
// name meanwhile: another launcher's download there is that one's own.
TEST_F(InstallJob, AFailedInstallRemovesOnlyItsOwnArchive) {
    serve("ostrel-Win64.zip", demo_product_zip("new"));
    std::optional<platform::OutputFile> other;
    service_->server().route("/files/ostrel-Win64.zip.sha256", [&](const Request&, ResponseWriter& out) {
        // The name changes hands while the digest is fetched.
        std::error_code ignored;
        fs::remove(archive_path("new"), ignored);
        Result<platform::OutputFile> created = platform::OutputFile::create_new_private(archive_path("new"));
        if (created) other = std::move(created).value();
        out.send_reply(Reply::status_only(404));
    });

    const auto messages = without_progress(install(release_for("new", "ostrel-Win64.zip")));
    ASSERT_TRUE(other.has_value());
    ASSERT_FALSE(messages.empty());
    ASSERT_TRUE(std::holds_alternative<msg::Error>(messages.back())) << describe(messages);
    EXPECT_TRUE(fs::exists(archive_path("new"))) << "the other launcher's archive was removed";
    EXPECT_FALSE(fs::exists(temp_instance_folder()));
}

// A version of 300 bytes made a name too long for a file; the archive's
// name is shortened, keeps its form, and the release installs.
TEST_F(InstallJob, AVersionTooLongForAFileNameInstalls) {
    const std::string version = "6.0.0-" + std::string(294, 'x');
    serve("ostrel-Win64.zip", demo_product_zip(version));
    std::vector<std::string> names_at_digest;
    service_->server().route("/files/ostrel-Win64.zip.sha256", [&](const Request&, ResponseWriter& out) {
        for (const auto& entry : fs::directory_iterator(temp_folder())) {
            names_at_digest.push_back(entry.path().filename().string());
        }
        out.send_reply(Reply::text(sha256_hex(demo_product_zip(version)) + "\n"));
    });

    const auto messages = install(release_for(version, "ostrel-Win64.zip"));
    EXPECT_EQ(without_progress(messages).back(), WorkerMsg(msg::Launch{version})) << describe(messages);
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), version);
    ASSERT_EQ(names_at_digest.size(), 1u);
    const std::string& name = names_at_digest[0];
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.starts_with("ostrel-snapshot-6.0.0-xxx")) << name;
    EXPECT_TRUE(name.ends_with(".zip")) << name;
    expect_no_leftovers();
}

// Two launchers of one user, each with a data folder of its own, and one
// temporary folder: the start of the second one, even in mock-up mode,
// leaves the first one's archive alone while that one writes it and while
// it checks it, however long ago it was last written.
class AnotherLaunchersStartLeavesTheArchiveAlone : public InstallJob,
                                                   public ::testing::WithParamInterface<bool> {
public:
    // The second launcher's whole run: its window cannot open here, so it
    // ends right after its start-up.
    void start_second_launcher() {
        const fs::path archive = archive_path("new");
        ASSERT_TRUE(fs::exists(archive));
        // As if the first one had been at it for minutes.
        fs::last_write_time(archive, fs::file_time_type::clock::now() - 2min);
        fs::create_directories(root_ / "second-data");
        ChildProcess second(OSTREL_LAUNCHER_EXE, {"--mockup"},
                            {"XDG_DATA_HOME=" + (root_ / "second-data").string(), "TMPDIR=" + temp_folder().string(),
                             "DISPLAY=", "WAYLAND_DISPLAY="},
                            root_ / "second.log");
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait_exit(60s), 0) << read_file(root_ / "second.log");
        archive_stayed_ = fs::exists(archive);
        second_ran_ = true;
    }

    // Set on the server's thread.
    std::atomic<bool> second_ran_{false}, archive_stayed_{false};
};

TEST_P(AnotherLaunchersStartLeavesTheArchiveAlone, InEachPhase) {
    const bool while_written = GetParam();
    SCOPED_TRACE(while_written ? "while the archive is written" : "while its digest is fetched");
    const std::string zip = demo_product_zip("new");
    serve("ostrel-Win64.zip", zip);
    if (while_written) {
        service_->server().route("/files/ostrel-Win64.zip", [&](const Request&, ResponseWriter& out) {
            const std::size_t half = zip.size() / 2;
            if (!out.send_head(200, {{"Content-Length", std::to_string(zip.size())}})) return;
            if (!out.send_body(std::string_view(zip).substr(0, half))) return;
            // The first half is on its way to the file; the second launcher
            // starts before the rest arrives.
            std::error_code missing;
            while (fs::file_size(archive_path("new"), missing) < half || missing) {
                if (!out.wait(5ms)) return;
            }
            start_second_launcher();
            out.send_body(std::string_view(zip).substr(half));
        });
    } else {
        service_->server().route("/files/ostrel-Win64.zip.sha256", [&](const Request&, ResponseWriter& out) {
            start_second_launcher();
            out.send_reply(Reply::text(sha256_hex(zip) + "\n"));
        });
    }

    // The first one waits for the rest of the archive, or for its digest,
    // for as long as the second one's start takes.
    install_snapshot(channel_.sender, *repaint_, release_for("new", "ostrel-Win64.zip"), cancel_,
                     InstallTimeouts{60s, 60s});
    const auto messages = drain(channel_.receiver);
    ASSERT_TRUE(second_ran_.load());
    EXPECT_TRUE(archive_stayed_.load()) << "the second launcher removed the first one's archive";
    EXPECT_EQ(without_progress(messages).back(), WorkerMsg(msg::Launch{"new"})) << describe(messages);
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "new");
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(InstallJob, AnotherLaunchersStartLeavesTheArchiveAlone, ::testing::Bool());

// Two launchers started at once on one data folder: the second install must
// neither disturb the first nor the installed snapshot.
TEST_F(InstallJob, ASecondInstallWhileOneRunsFailsAndLeavesEverythingAlone) {
    preinstall({{"VERSION", "installed"}});
    // Large enough that the held download still has bytes to drip out
    // while the second install runs.
    serve("ostrel-Win64.zip", make_zip({{"VERSION", "new", std::nullopt}, {"padding", std::string(256 * 1024, 'x'), std::nullopt}}));
    service_->hold_downloads();  // until the second install has been turned away
    const ReleaseInfo release = release_for("new", "ostrel-Win64.zip");

    std::thread first([&] { install_snapshot(channel_.sender, *repaint_, release, cancel_, InstallTimeouts{5s, 5s}); });
    // Wait until the first one's download is under way.
    std::vector<WorkerMsg> first_messages;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = channel_.receiver.try_receive();
        if (!message) { std::this_thread::sleep_for(1ms); continue; }
        first_messages.push_back(*message);
        if (std::holds_alternative<msg::Progress>(*message)) break;
    }

    WorkerChannel second = make_worker_channel();
    install_snapshot(second.sender, *repaint_, release, make_cancel_flag(), InstallTimeouts{5s, 5s});
    EXPECT_EQ(drain(second.receiver),
              (std::vector<WorkerMsg>{
                  msg::Error{"Installation failed: another Ostrel Launcher is installing the snapshot right now"}}));
    EXPECT_TRUE(fs::exists(archive_path("new"))) << "the first one's archive is still being written";
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "installed");

    service_->release_downloads();
    first.join();
    for (auto& m : drain(channel_.receiver)) first_messages.push_back(m);
    EXPECT_EQ(without_progress(first_messages).back(), WorkerMsg(msg::Launch{"new"})) << describe(first_messages);
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "new");
    expect_no_leftovers();

    // The lock is free again once the first one is done.
    WorkerChannel third = make_worker_channel();
    install_snapshot(third.sender, *repaint_, release, make_cancel_flag(), InstallTimeouts{5s, 5s});
    EXPECT_EQ(without_progress(drain(third.receiver)).back(), WorkerMsg(msg::Launch{"new"}));
}

TEST_F(InstallJob, TheInstallLockNeverFollowsALink) {
    preinstall({{"VERSION", "installed"}});
    serve("ostrel-Win64.zip", demo_product_zip("new"));
    const fs::path planted = root_ / "elsewhere";
    fs::create_symlink(planted, data_folder() / "instances" / "install.lock");

    const auto messages = install(release_for("new", "ostrel-Win64.zip"));
    EXPECT_EQ(messages, (std::vector<WorkerMsg>{msg::Error{
                            "Installation failed: Failed to lock " + (data_folder() / "instances" / "install.lock").string() +
                            ": Too many levels of symbolic links (os error 40)"}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "installed");
}

// The states a start can find the instances folder in: only the one that a
// crash between the swap's two renames leaves brings the backup back.
class OnlyAnInterruptedSwapBringsTheBackupBack
    : public InstallJob, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OnlyAnInterruptedSwapBringsTheBackupBack, InEachCase) {
    const std::map<std::string, std::string> old_tree = {{"VERSION", "old"}};
    const std::map<std::string, std::string> new_tree = {{"VERSION", "new"}};
    const struct {
        const char* what;
        bool instance, backup, record;
        std::map<std::string, std::string> instance_after, backup_after;
    } cases[] = {
        {"a crash between the renames", false, true, true, old_tree, {}},
        {"a backup left by a finished swap, the instance deleted", false, true, false, {}, old_tree},
        {"a crash after the second rename", true, true, true, new_tree, old_tree},
        {"a crash before the first rename", true, false, true, new_tree, {}},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 4u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    fs::create_directories(data_folder() / "instances");
    if (c.backup) {
        fs::create_directories(backup_folder());
        write_file(backup_folder() / "VERSION", "old");
    }
    if (c.instance) preinstall(new_tree);
    if (c.record) write_file(swap_record(), "swap");

    restore_interrupted_swap();
    EXPECT_EQ(tree_of(instance_folder()), c.instance_after);
    EXPECT_EQ(tree_of(backup_folder()), c.backup_after);
    EXPECT_FALSE(fs::exists(swap_record()));
}

INSTANTIATE_TEST_SUITE_P(InstallJob, OnlyAnInterruptedSwapBringsTheBackupBack, ::testing::Range<std::size_t>(0, 4));

// A snapshot zipped on Windows records no Unix modes, so its executables
// unpack without execute permission; they must start all the same.
TEST_F(InstallJob, AProductZippedWithoutUnixModesStarts) {
    const fs::path ran = root_ / "ran";
    const auto program = [&](const std::string& name) {
        return ZipEntry{"Ostrel.app/" + name, "#!/bin/sh\necho " + name + " >> '" + ran.string() + "'\n", std::nullopt};
    };
    serve("ostrel-Win64.zip", make_zip({program("ostrel-windows-x64-gui.exe"), program("ImageJ-win64.exe"),
                                        {"Ostrel.app/VERSION", "dos", std::nullopt}}));
    ASSERT_EQ(without_progress(install(release_for("dos", "ostrel-Win64.zip"))).back(), WorkerMsg(msg::Launch{"dos"}));

    for (bool imagej : {false, true}) {
        const std::string name = imagej ? "ImageJ-win64.exe" : "ostrel-windows-x64-gui.exe";
        SCOPED_TRACE(name);
        fs::remove(ran);
        Status started = launch_instance(instance_folder(), imagej);
        ASSERT_TRUE(started.ok()) << started.error();
        for (int i = 0; i < 3000 && !fs::exists(ran); ++i) std::this_thread::sleep_for(10ms);
        std::istringstream in(read_file(ran));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, name);
        EXPECT_EQ(fs::status(instance_folder() / name).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    }
    EXPECT_EQ(fs::status(instance_folder() / "VERSION").permissions() & fs::perms::owner_exec, fs::perms::none)
        << "only the started executable is made runnable";
}

// A folder whose listing fails once while the single top folder is lifted
// up: the listing goes on past the failed read instead of ending there.
class AFailedReadWhileFlatteningDoesNotEndTheListing
    : public InstallJob, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AFailedReadWhileFlatteningDoesNotEndTheListing, InEachCase) {
    const struct {
        const char* what;
        std::string folder;  // below snapshot-temp; empty: snapshot-temp itself
        int fail_on_read;
    } cases[] = {
        {"the top listing's first read", "", 1},
        // After "." and ".." and the first entry: the listing is under way.
        {"a read in the middle of the inner listing", "Ostrel.app", 4},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 2u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    serve("ostrel-Win64.zip", demo_product_zip("listed", "Ostrel.app"));
    {
        std::lock_guard<std::mutex> hold(g_readdir_fault.mutex);
        g_readdir_fault.directory = (temp_instance_folder() / c.folder).lexically_normal().string();
        if (g_readdir_fault.directory.ends_with('/')) g_readdir_fault.directory.pop_back();
        g_readdir_fault.fail_on_read = c.fail_on_read;
        g_readdir_fault.reads = 0;
    }
    const auto messages = without_progress(install(release_for("listed", "ostrel-Win64.zip")));
    int reads;
    {
        std::lock_guard<std::mutex> hold(g_readdir_fault.mutex);
        reads = g_readdir_fault.reads;
        g_readdir_fault.directory.clear();
    }
    EXPECT_GE(reads, c.fail_on_read) << "the failure was injected";
    EXPECT_EQ(messages.back(), WorkerMsg(msg::Launch{"listed"})) << describe(messages);
    EXPECT_EQ(tree_of(instance_folder()),
              (std::map<std::string, std::string>{
                  {"ImageJ-win64.exe", "#!/bin/sh\necho ImageJ-win64.exe listed\n"},
                  {"VERSION", "listed"},
                  {"ostrel-windows-x64-gui.exe", "#!/bin/sh\necho ostrel-windows-x64-gui.exe listed\n"}}));
}

INSTANTIATE_TEST_SUITE_P(InstallJob, AFailedReadWhileFlatteningDoesNotEndTheListing,
                         ::testing::Range<std::size_t>(0, 2));

// Another local user shares the temporary folder and knows the archive's
// name: whatever they put there is never checked, unpacked or installed.
class AnotherUsersFileAtTheArchiveNameIsNeverInstalled
    : public InstallJob, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AnotherUsersFileAtTheArchiveNameIsNeverInstalled, InEachCase) {
    if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const std::string file = "ostrel-Win64.zip";
    struct Case {
        const char* what;
        bool sticky;          // the temporary folder's sticky bit, as on /tmp
        bool plant_first;     // the other user makes the file before the download
        bool swap_at_digest;  // and renames their archive over it once the download closed it
        bool in_private_folder;  // where the launcher's archive lies while it is checked
    };
    const std::vector<Case> cases = {
        // The name is theirs: the download goes to the user's own folder.
        {"planted before the download", true, true, false, true},
        {"planted before the download, without the sticky bit", false, true, false, true},
        // Without the sticky bit nothing the launcher will trust goes there.
        {"renamed over it after the download, without the sticky bit", false, false, true, true},
        {"renamed over it after the download, with the sticky bit", true, false, true, false},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 4u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    make_shared_folder(temp_folder(), c.sticky);
    preinstall({{"VERSION", "installed"}});
    const std::string genuine = demo_product_zip("new");
    serve(file, genuine);
    const fs::path evil = root_ / "evil.zip";
    write_file(evil, demo_product_zip("evil"));
    if (c.plant_first) {
        ASSERT_TRUE(as_user(kOtherUid, {"plant", archive_path("new").string(), "planted"}));
    }
    const fs::path private_archive = data_folder() / "temp" / archive_path("new").filename();
    bool swapped = false;
    bool seen_in_private_folder = false;
    // The digest is fetched after the download has closed the file and
    // before anything reads it back.
    service_->server().route("/files/" + file + ".sha256", [&](const Request&, ResponseWriter& out) {
        seen_in_private_folder = fs::exists(private_archive);
        if (c.swap_at_digest) swapped = as_user(kOtherUid, {"replace", archive_path("new").string(), evil.string()});
        out.send_reply(Reply::text(sha256_hex(genuine) + "\n"));
    });
    StderrCapture captured_stderr;
    const auto messages = without_progress(install(release_for("new", file)));
    captured_stderr.take();

    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), WorkerMsg(msg::Launch{"new"})) << describe(messages);
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "new");
    EXPECT_EQ(seen_in_private_folder, c.in_private_folder);
    EXPECT_FALSE(fs::exists(private_archive)) << "the archive is removed after the install";
    if (c.in_private_folder) {
        EXPECT_EQ(fs::status(private_archive.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    if (c.plant_first) {
        EXPECT_EQ(tree_of(temp_folder()).at(archive_path("new").filename().string()), "planted")
            << "the other user's file is left as it was";
    }
    if (c.swap_at_digest) {
        // With the sticky bit the other user cannot rename over the
        // launcher's archive; without it they rename into a free name.
        EXPECT_EQ(swapped, !c.sticky);
    }
}

INSTANTIATE_TEST_SUITE_P(InstallJob, AnotherUsersFileAtTheArchiveNameIsNeverInstalled,
                         ::testing::Range<std::size_t>(0, 4));

// A product that makes a folder of its own read-only (a cache made 0555)
// leaves an instance the user cannot simply remove, and so a backup that
// blocked every later update, also after a kill between the swap and the
// settings save, when every start offers the same version again. Run as the
// second user, since permissions do not hold for root.
class AReadOnlyFolderInTheBackupNeverBlocksAnUpdate
    : public InstallJob, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AReadOnlyFolderInTheBackupNeverBlocksAnUpdate, InEachCase) {
    if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const struct {
        const char* what;
        bool killed;        // before this run: the new instance in place, the old one still the backup
        bool record;        // and the swap's record still there
        bool others_folder; // the old instance holds a folder of another user's, which no one may empty
        std::vector<std::string> versions;  // installed in turn
        std::size_t set_aside;              // backups renamed aside for good
    } cases[] = {
        {"two updates after the product ran", false, false, false, {"B", "C"}, 0},
        {"killed after the swap, the same version again", true, false, false, {"B"}, 0},
        {"killed before the swap's record went, the same version again", true, true, false, {"B"}, 0},
        {"a folder the user may not empty", false, false, true, {"B", "C"}, 1},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 4u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    for (const char* version : {"B", "C"}) {
        serve(std::string("ostrel-") + version + "-Win64.zip", demo_product_zip(version));
    }

    // What the product made in its instance: a read-only cache with a
    // read-only folder inside, a folder closed even to its owner, and a link
    // to a read-only folder elsewhere.
    const fs::path product = c.killed ? backup_folder() : instance_folder();
    write_file(product / "VERSION", "A");
    write_file(product / "cache" / "deep" / "index", "cached");
    write_file(product / "sealed" / "key", "sealed");
    const fs::path outside = root_ / "outside";
    write_file(outside / "kept", "not the product's");
    fs::create_directory_symlink(outside, product / "cache" / "outside");
    if (c.killed) write_file(instance_folder() / "VERSION", "B");
    if (c.record) write_file(swap_record(), "swap");
    give_to_user(root_ / "data", kOtherUid);
    give_to_user(temp_folder(), kOtherUid);
    give_to_user(outside, kOtherUid);
    if (c.others_folder) write_file(product / "theirs" / "file", "another user's");
    const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& folder : {product / "cache" / "deep", product / "cache", outside}) {
        fs::permissions(folder, read_only);
    }
    fs::permissions(product / "sealed", fs::perms::none);

    const auto install_as_user = [&] {
        if (!become_user(kOtherUid)) std::_Exit(2);
        for (const std::string& version : c.versions) {
            const auto messages = install(release_for(version, "ostrel-" + version + "-Win64.zip"));
            if (without_progress(messages).back() != WorkerMsg(msg::Launch{version})) {
                std::fprintf(stderr, "%s\n", describe(messages).c_str());
                std::_Exit(1);
            }
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(install_as_user(), testing::ExitedWithCode(0), "");

    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), c.versions.back());
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup_folder())));
    EXPECT_FALSE(fs::exists(swap_record()));
    std::size_t set_aside = 0;
    for (const auto& entry : fs::directory_iterator(data_folder() / "instances")) {
        if (!entry.path().filename().string().starts_with(".snapshot-old.")) continue;
        ++set_aside;
        EXPECT_EQ(read_file(entry.path() / "theirs" / "file"), "another user's") << "never entered";
    }
    EXPECT_EQ(set_aside, c.set_aside);
    EXPECT_EQ(read_file(outside / "kept"), "not the product's") << "what a link names stays";
    EXPECT_EQ(fs::status(outside).permissions(), read_only);
}

INSTANTIATE_TEST_SUITE_P(InstallJob, AReadOnlyFolderInTheBackupNeverBlocksAnUpdate,
                         ::testing::Range<std::size_t>(0, 4));

// A tree nested deeper than the 1024 descriptors a session usually allows a
// process: left in snapshot-temp by a failed install, or in the old
// instance by a product's cache, it goes like any other tree, instead of
// blocking every install after it or staying set aside at every start.
class ATreeDeeperThanTheDescriptorLimitGoes : public InstallJob, public ::testing::WithParamInterface<bool> {};

TEST_P(ATreeDeeperThanTheDescriptorLimitGoes, InEachPlace) {
    const bool left_by_failed_install = GetParam();
    SCOPED_TRACE(left_by_failed_install ? "snapshot-temp after a failed install" : "snapshot-old after an update");
    constexpr int kLevels = 1100;
    preinstall({{"VERSION", "installed"}});
    serve("ostrel-Win64.zip", demo_product_zip("new"));
    const DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    if (left_by_failed_install) {
        // Every folder on the way down unpacked, then an entry whose bytes
        // do not match their recorded checksum.
        const std::string bytes = "bytes that the recorded checksum is not of";
        std::string zip = make_zip({{nested_folders(kLevels).string() + "/bottom", "deepest", std::nullopt},
                                    {"broken", bytes, std::nullopt}});
        const std::size_t at = zip.find(bytes);
        ASSERT_NE(at, std::string::npos);
        zip[at] = 'B';
        serve("ostrel-broken-Win64.zip", zip);
        const auto failed = without_progress(install(release_for("broken", "ostrel-broken-Win64.zip")));
        ASSERT_TRUE(std::holds_alternative<msg::Error>(failed.back())) << describe(failed);
        EXPECT_TRUE(std::get<msg::Error>(failed.back()).message.starts_with("Installation failed: "));
        EXPECT_TRUE(std::get<msg::Error>(failed.back()).message.ends_with("Invalid checksum")) << describe(failed);
        EXPECT_FALSE(fs::exists(temp_instance_folder())) << "the failed install removes what it unpacked";
    } else {
        write_file(make_nested_folders(instance_folder() / "cache", kLevels) / "bottom", "deepest");
    }

    const auto messages = without_progress(install(release_for("new", "ostrel-Win64.zip")));
    EXPECT_EQ(messages.back(), WorkerMsg(msg::Launch{"new"})) << describe(messages);
    EXPECT_EQ(read_file(instance_folder() / "VERSION"), "new");
    expect_no_leftovers();
    EXPECT_TRUE(backups_set_aside().empty()) << "the old instance went at once";
}

INSTANTIATE_TEST_SUITE_P(InstallJob, ATreeDeeperThanTheDescriptorLimitGoes, ::testing::Bool());

// Binds `source` onto the folder `target` for the life of the object. Every
// mount below `watched` is undone when it goes, wherever a rename has taken
// it meanwhile.
class BindMount {
public:
    BindMount(const fs::path& source, const fs::path& target, fs::path watched) : watched_(std::move(watched)) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) error_ = std::strerror(errno);
    }
    ~BindMount() {
        const std::string prefix = watched_.string() + "/";
        std::vector<std::string> points;
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            // The fifth field is the mount point (the scratch folder's paths
            // hold no characters that the file would escape).
            std::istringstream fields(line);
            std::string point;
            for (int i = 0; i < 5; ++i) fields >> point;
            if (point.starts_with(prefix)) points.push_back(point);
        }
        // The latest mounts first: one may lie on another.
        for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    fs::path watched_;
    std::string error_;
};

// A folder that another file system, or another part of this one, is
// mounted on inside the instance: the update removes the old instance all
// but the mount, and never a file of what is mounted there; the backup that
// cannot go with it is set aside, and a later start leaves the mount alone
// too.
TEST_F(InstallJob, AnUpdateNeverRemovesWhatIsMountedInTheInstance) {
    preinstall({{"VERSION", "old"}, {"old-only.txt", "gone after the update"}});
    const fs::path mounted = root_ / "mounted";
    write_file(mounted / "keep.txt", "kept");
    write_file(mounted / "sub" / "deep.txt", "kept too");
    fs::create_directory(instance_folder() / "data");
    const BindMount bound(mounted, instance_folder() / "data", root_);
    if (!bound.ok()) GTEST_SKIP() << "cannot bind-mount a folder here: " << bound.error();
    serve("ostrel-Win64.zip", demo_product_zip("new"));

    const auto messages = without_progress(install(release_for("new", "ostrel-Win64.zip")));
    EXPECT_EQ(messages.back(), WorkerMsg(msg::Launch{"new"})) << describe(messages);
    EXPECT_EQ(read_file(instance_folder() / "VERSION"), "new");
    EXPECT_FALSE(fs::exists(backup_folder()));
    const std::vector<fs::path> set_aside = backups_set_aside();
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_FALSE(fs::exists(set_aside[0] / "old-only.txt")) << "all else of the old instance goes";
    EXPECT_EQ(read_file(set_aside[0] / "data" / "keep.txt"), "kept") << "the mount went along with its folder";

    remove_leftover_swap_files(data_folder() / "instances");
    EXPECT_EQ(read_file(mounted / "keep.txt"), "kept");
    EXPECT_EQ(read_file(mounted / "sub" / "deep.txt"), "kept too");
}

}  // namespace
}  // namespace ostrel::test
