// The install job end to end: a release service on 127.0.0.1, the real
// download, digest check, extraction and swap, and the messages the window
// would receive.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "install/install_job.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/job_fixture.h"
#include "support/other_user.h"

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

    void expect_no_leftovers() const {
        EXPECT_FALSE(fs::exists(data_folder() / "instances" / "snapshot-old"));
        EXPECT_FALSE(fs::exists(data_folder() / "instances" / "snapshot-temp"));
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
    testing::internal::CaptureStderr();
    const auto messages = install(release_for("2", "ostrel-Win64.zip"));
    const std::string standard_error = testing::internal::GetCapturedStderr();

    EXPECT_EQ(without_progress(messages).back(), WorkerMsg(msg::Launch{"2"})) << describe(messages);
    EXPECT_EQ(standard_error, "Primary download failed (Download from " + service_->url("/files/ostrel-Win64.zip") +
                                  " returned HTTP 503 Service Unavailable), trying mirror: " +
                                  service_->url("/mirror/ostrel-Win64.zip") + "\n");
}

// Each failure the service can provoke, with what the window is told. The
// installed snapshot must come out of every one of them untouched.
TEST_F(InstallJob, FailuresLeaveTheInstalledSnapshotAlone) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        preinstall(installed);
        serve(file, demo_product_zip("new"));
        ReleaseInfo release = release_for("new", file);
        c.arrange(*this, release);
        testing::internal::CaptureStderr();
        const auto messages = without_progress(install(release));
        testing::internal::GetCapturedStderr();

        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), WorkerMsg(msg::Error{c.expected_error(*this)})) << describe(messages);
        EXPECT_EQ(messages.size(), c.message_count) << describe(messages);
        EXPECT_EQ(tree_of(instance_folder()), installed_tree);
        if (c.message_count == 3) {
            EXPECT_FALSE(fs::exists(archive_path("new"))) << "the archive is removed after a failed install";
        }
    }
}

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

TEST_F(InstallJob, CancelDuringTheDownloadTriesTheMirrorAndReportsCancelled) {
    for (bool with_mirror : {true, false}) {
        SCOPED_TRACE(with_mirror ? "with mirror" : "without mirror");
        TearDown();
        SetUp();
        preinstall({{"VERSION", "installed"}});
        serve("ostrel-Win64.zip", demo_product_zip("new") + std::string(256 * 1024, 'x'));
        service_->trickle_downloads(4096, 5ms);
        ReleaseInfo release = release_for("new", "ostrel-Win64.zip");
        if (!with_mirror) release.downloads[1].mirror_url.reset();

        testing::internal::CaptureStderr();
        std::thread job([&] { install_snapshot(channel_.sender, *repaint_, release, cancel_, InstallTimeouts{5s, 5s}); });
        std::vector<WorkerMsg> messages;
        // Cancel as the window's Cancel button would, once bytes are flowing.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = channel_.receiver.try_receive();
            if (!message) { std::this_thread::sleep_for(1ms); continue; }
            messages.push_back(*message);
            if (std::holds_alternative<msg::Progress>(*message)) break;
        }
        set_cancelled(cancel_);
        job.join();
        const std::string standard_error = testing::internal::GetCapturedStderr();
        for (auto& m : drain(channel_.receiver)) messages.push_back(m);

        EXPECT_EQ(without_progress(messages), (std::vector<WorkerMsg>{msg::Downloading{"new"}, msg::Cancelled{}})) << describe(messages);
        EXPECT_EQ(standard_error.find("Primary download failed (Download cancelled), trying mirror: ") == 0, with_mirror) << standard_error;
        EXPECT_FALSE(fs::exists(archive_path("new"))) << "a cancelled download leaves no partial file";
        EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "installed");
    }
}

// Another local user shares the temporary folder and knows the archive's
// name: whatever they put there is never checked, unpacked or installed.
TEST_F(InstallJob, AnotherUsersFileAtTheArchiveNameIsNeverInstalled) {
    if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const std::string file = "ostrel-Win64.zip";
    struct Case {
        const char* what;
        bool sticky;       // the temporary folder's sticky bit, as on /tmp
        bool plant_first;  // the other user makes the file before the download
        bool swap_at_digest;  // and renames their archive over it once the download closed it
        std::function<std::string(InstallJob&)> expected_error;  // empty: the genuine snapshot installs
    };
    const std::vector<Case> cases = {
        {"planted before the download", true, true, false,
         [](InstallJob& t) {
             return "Download failed: Failed to create file " + t.archive_path("new").string() + ": " +
                    std::string(platform::system_error_text(EEXIST));
         }},
        {"renamed over it after the download, without the sticky bit", false, false, true,
         [](InstallJob& t) {
             return "Installation failed: Failed to open " + t.archive_path("new").string() + ": " +
                    std::string(platform::kFileReplacedText);
         }},
        {"renamed over it after the download, with the sticky bit", true, false, true, nullptr},
    };
    const std::map<std::string, std::string> installed_tree = {{"VERSION", "installed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        make_shared_folder(temp_folder(), c.sticky);
        preinstall({{"VERSION", "installed"}});
        const std::string genuine = demo_product_zip("new");
        serve(file, genuine);
        const fs::path evil = root_ / "evil.zip";
        std::ofstream(evil, std::ios::binary) << demo_product_zip("evil");
        if (c.plant_first) {
            ASSERT_TRUE(as_user(kOtherUid, {"plant", archive_path("new").string(), "planted"}));
        }
        bool swapped = false;
        if (c.swap_at_digest) {
            // The digest is fetched after the download has closed the file
            // and before anything reads it back.
            service_->server().route("/files/" + file + ".sha256", [&](const Request&, ResponseWriter& out) {
                swapped = as_user(kOtherUid, {"replace", archive_path("new").string(), evil.string()});
                out.send_reply(Reply::text(sha256_hex(genuine) + "\n"));
            });
        }
        testing::internal::CaptureStderr();
        const auto messages = without_progress(install(release_for("new", file)));
        testing::internal::GetCapturedStderr();

        ASSERT_FALSE(messages.empty());
        if (c.expected_error) {
            EXPECT_EQ(messages.back(), WorkerMsg(msg::Error{c.expected_error(*this)})) << describe(messages);
            EXPECT_EQ(tree_of(instance_folder()), installed_tree);
        } else {
            EXPECT_EQ(messages.back(), WorkerMsg(msg::Launch{"new"})) << describe(messages);
            EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "new");
        }
        if (c.plant_first) {
            EXPECT_EQ(tree_of(temp_folder()).at(archive_path("new").filename().string()), "planted")
                << "the other user's file is left as it was";
        }
        if (c.swap_at_digest) {
            EXPECT_EQ(swapped, !c.sticky) << "the sticky bit keeps others from renaming over it";
        }
    }
}

}  // namespace
}  // namespace ostrel::test
