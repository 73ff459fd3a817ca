// The self-update job against the tests' release service: when it does
// nothing, how each failure is reported, and the staged copy it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "paths/paths.h"
#include "platform/file.h"
#include "settings/settings.h"
#include "self_update/self_update_job.h"
#include "support/files.h"
#include "support/job_fixture.h"
#include "support/other_user.h"
#include "support/stderr_capture.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A version counts only as exactly three dot-separated unsigned numbers; a leading '+' on a number
// is accepted, 4294967295 is the largest value taken, and one more is rejected.
TEST(VersionTriple, ParsesThreePlainNumbers) {
    const struct {
        const char* text;
        std::optional<VersionTriple> expected;
    } cases[] = {
        {"2.1.3", VersionTriple{2, 1, 3}},
        {"+2.+1.+10", VersionTriple{2, 1, 10}},
        {"4294967295.0.0", VersionTriple{4294967295u, 0, 0}},
        {"2.1", std::nullopt}, {"2.1.3.4", std::nullopt}, {"v2.1.3", std::nullopt},
        {"2.1.3-beta", std::nullopt}, {" 2.1.3", std::nullopt}, {"2..3", std::nullopt},
        {"2.1.-3", std::nullopt}, {"4294967296.0.0", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version_triple(c.text), c.expected) << c.text;
}

// A launcher version too long for a file name made a staging folder that
// could not be created; the name keeps its form, the process id whole.
TEST(LauncherStagingDir, StaysWithinAFileNameAndApartForLongVersions) {
    // Staging names end in "-" followed by this process's id.
    const std::string pid = "-" + std::to_string(::getpid());
    // The second and third versions share their first 299 characters and differ only in the last,
    // so shortening must still keep their names apart.
    const std::string shared(300, '1');
    const struct {
        std::string version;
        bool unchanged;
    } cases[] = {{"2.2.0", true}, {shared, false}, {shared.substr(0, 299) + "2", false}};
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Only the version matters here; the candidate's other two fields are left empty.
        const std::string name = launcher_staging_dir(LauncherUpdateCandidate{c.version, {}, {}}).filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(names.insert(name).second) << "two versions share " << name;
        // Even a shortened name keeps the fixed prefix and at least the first 100 characters of
        // the version.
        EXPECT_TRUE(name.starts_with("ostrel-launcher-update-" + c.version.substr(0, 100))) << name;
        EXPECT_TRUE(name.ends_with(pid)) << name;
        if (c.unchanged) {
            EXPECT_EQ(name, "ostrel-launcher-update-" + c.version + pid);
        }
    }
}

// A fake launcher file under root_/app stands for the running executable, and the tests' release
// service serves a launcher artifact. try_self_update then works against config_ and reports
// through the channel that run() drains.
class SelfUpdateJob : public JobTest {
public:
    void SetUp() override {
        JobTest::SetUp();
        launcher_ = root_ / "app" / "ostrel-launcher";
        fs::create_directories(launcher_.parent_path());
        write_file(launcher_, "the running launcher");
        // The served artifact holds a script at the archive's top level, so the extracted
        // executable lies where the job expects it.
        serve("ostrel-launcher-2.2.0.zip", staged_launcher_zip(""));
        service_->publish_snapshot("2026-12-01", "ostrel-Win64.zip");
        service_->publish_launcher("2.2.0", "ostrel-launcher-2.2.0.zip");
    }

    // A launcher artifact whose executable writes the arguments it was given
    // into a file beside the settings.
    std::string staged_launcher_zip(const std::string& inner_folder) const {
        // The record appears only through the mv at the end of the script, so a test polling for
        // it never reads a half-written file.
        const std::string record = (root_ / "staged-started-with").string();
        // With a non-empty inner_folder, the executable sits in a subfolder of the archive and not
        // at the top-level path the job starts.
        return make_zip({{inner_folder + "ostrel-launcher-win64.exe",
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n",
                          std::nullopt}});
    }

    // The release that triggers an update: launcher version 2.2.0 and, second among the downloads,
    // the artifact entry named "Launcher (Windows .zip)" with a mirror URL and a digest URL.
    ReleaseInfo release() const {
        ReleaseInfo info;
        info.version = "2026-12-01";
        info.launcher_version = "2.2.0";
        info.downloads.push_back({"Windows", service_->url("/files/ostrel-Win64.zip"), "windows", std::nullopt, std::nullopt});
        const std::string file = "ostrel-launcher-2.2.0.zip";
        info.downloads.push_back({"Launcher (Windows .zip)", service_->url("/files/" + file), "windows",
                                  service_->url("/mirror/" + file), service_->url("/files/" + file + ".sha256")});
        return info;
    }

    // Runs the job on this thread with 5s limits and returns every message it sent; executable
    // defaults to the fixture's launcher file.
    std::vector<WorkerMsg> run(const ReleaseInfo& info, std::optional<fs::path> executable = std::nullopt) {
        SelfUpdateOptions options{5s, 5s, executable.value_or(launcher_)};
        try_self_update(info, cancel_, config_, channel_.sender, *repaint_, options);
        return drain(channel_.receiver);
    }

    // Lists leftover staging folders in the shared temporary folder by their name prefix.
    std::vector<fs::path> staging_folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temp_folder())) {
            if (entry.path().filename().string().starts_with("ostrel-launcher-update-")) found.push_back(entry.path());
        }
        return found;
    }

    // For version 2.2.0, the downloaded artifact is kept at this path inside this process's
    // staging folder.
    fs::path artifact_path() const {
        return temp_folder() / ("ostrel-launcher-update-2.2.0-" + std::to_string(::getpid())) / "artifact.zip";
    }

    fs::path launcher_;
    Config config_;
};

// Each case must end the job before anything is sent, staged or fetched. "2.1.3" is treated as the
// same version as the running launcher, and "2.2.0-rc1" does not count as a version at all.
TEST_F(SelfUpdateJob, DoesNothingUnlessANewerVerifiableLauncherCanBeWritten) {
    const struct {
        const char* what;
        std::function<void(ReleaseInfo&)> change;
        std::optional<fs::path> executable;
    } cases[] = {
        {"no launcher version", [](ReleaseInfo& r) { r.launcher_version.reset(); }, {}},
        {"the same version", [](ReleaseInfo& r) { r.launcher_version = "2.1.3"; }, {}},
        {"an older version", [](ReleaseInfo& r) { r.launcher_version = "2.0.99"; }, {}},
        {"no version at all", [](ReleaseInfo& r) { r.launcher_version = "2.2.0-rc1"; }, {}},
        {"no artifact", [](ReleaseInfo& r) { r.downloads.pop_back(); }, {}},
        {"name in other letter case", [](ReleaseInfo& r) { r.downloads[1].name = "launcher (windows .zip)"; }, {}},
        {"first artifact without digest", [](ReleaseInfo& r) {
             // The full entry is appended and then the first match loses its digest; nothing is
             // staged, so only the first entry with that name is considered.
             r.downloads.push_back(r.downloads[1]);
             r.downloads[1].sha256_url.reset();
         }, {}},
        // /proc refuses new files even to root: a folder the launcher cannot write.
        {"launcher folder not writable", [](ReleaseInfo&) {}, fs::path("/proc/self/status")},
        {"launcher path is no file", [](ReleaseInfo&) {}, fs::path("/nonexistent/ostrel-launcher")},
    };
    for (const auto& c : cases) {
        ReleaseInfo info = release();
        c.change(info);
        // Every case must end silently: no message and no staging folder.
        EXPECT_EQ(run(info, c.executable), std::vector<WorkerMsg>{}) << c.what;
        EXPECT_EQ(staging_folders(), std::vector<fs::path>{}) << c.what;
    }
    // The checks below cover all cases together: no request reached the service and no settings
    // file was written.
    EXPECT_EQ(service_->server().request_count(), 0u);
    EXPECT_FALSE(fs::exists(data_folder() / "settings.json"));
    // The only entry left beside the launcher is the launcher itself.
    EXPECT_EQ(fs::directory_iterator(launcher_.parent_path())->path(), launcher_) << "the write probe is removed";
}

class FailuresAreReportedAndTheStagingFolderRemoved
    : public SelfUpdateJob, public ::testing::WithParamInterface<std::size_t> {};

// Every failure sends exactly UpdatingLauncher and then LauncherUpdateFailed, removes the staging
// folder and writes no settings.
TEST_P(FailuresAreReportedAndTheStagingFolderRemoved, InEachCase) {
    const std::string file = "ostrel-launcher-2.2.0.zip";
    const struct {
        const char* what;
        std::function<void(SelfUpdateJob&)> arrange;
        std::function<std::string(SelfUpdateJob&)> message;
    } cases[] = {
        {"downloads fail", [](SelfUpdateJob& t) { t.service_->fail_primary_downloads(500); t.service_->fail_mirror_downloads(404); },
         [&](SelfUpdateJob& t) { return "Download from " + t.service_->url("/mirror/" + file) + " returned HTTP 404 Not Found"; }},
        {"digest 404", [](SelfUpdateJob& t) { t.service_->fail_digests_with_status(404); },
         [&](SelfUpdateJob& t) { return "Checksum URL " + t.service_->url("/files/" + file + ".sha256") + " returned HTTP 404 Not Found"; }},
        {"digest of other bytes", [](SelfUpdateJob& t) { t.service_->publish_wrong_digests(); },
         [&](SelfUpdateJob& t) {
             // The expected digest is that of the served bytes with "tampered" appended, and the
             // reported actual digest is that of the served bytes.
             const std::string bytes = tree_of(t.served_folder()).at(file);
             return "checksum mismatch: expected " + sha256_hex(bytes + "tampered") + ", got " + sha256_hex(bytes);
         }},
        {"artifact swapped once downloaded",
         [&](SelfUpdateJob& t) {
             // While the digest is fetched, the downloaded file is closed and
             // not yet read back: another file takes its name.
             t.service_->server().route("/files/" + file + ".sha256", [&t, file](const Request&, ResponseWriter& out) {
                 // The digest request arrives after the artifact is downloaded and closed, so
                 // swapping the file here checks that the job notices when the file is reopened.
                 const fs::path artifact = t.artifact_path();
                 write_file(artifact.string() + ".other", t.staged_launcher_zip("other/"));
                 fs::rename(artifact.string() + ".other", artifact);
                 // The reply is the correct digest of the genuine artifact, so only the swap can
                 // cause the failure.
                 out.send_reply(Reply::text(sha256_hex(tree_of(t.served_folder()).at(file)) + "\n"));
             });
         },
         [](SelfUpdateJob& t) {
             // The job refuses a file that no longer matches the one it wrote.
             return "Failed to open " + t.artifact_path().string() + ": " + platform::kFileReplacedText;
         }},
        {"not an archive", [&](SelfUpdateJob& t) { t.serve(file, "not a zip"); },
         [](SelfUpdateJob&) { return std::string(); }},  // the zip reader's own words
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 5u);
    // Each instance runs one row; running every row in one process would leave state such as
    // routes from one row in place for the next.
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    c.arrange(*this);
    StderrCapture captured_stderr;
    // without_progress drops progress messages; StderrCapture keeps the job's stderr lines out of
    // the test output.
    const auto messages = without_progress(run(release()));
    captured_stderr.take();

    // With primary downloads failing at 500 and the mirror at 404, the reported text names the
    // mirror, the last source tried.
    ASSERT_EQ(messages.size(), 2u) << describe(messages);
    EXPECT_EQ(messages[0], WorkerMsg(msg::UpdatingLauncher{"2.2.0"}));
    ASSERT_TRUE(std::holds_alternative<msg::LauncherUpdateFailed>(messages[1])) << describe(messages);
    const std::string& text = std::get<msg::LauncherUpdateFailed>(messages[1]).message;
    const std::string expected = c.message(*this);
    // An empty expected message means the test checks only the prefix.
    if (expected.empty()) EXPECT_TRUE(text.starts_with("Launcher update failed: ")) << text;
    else EXPECT_EQ(text, "Launcher update failed: " + expected);
    EXPECT_EQ(staging_folders(), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(data_folder() / "settings.json"));
}

// Range(0, 5) gives 0 to 4, one instance for each of the five rows.
INSTANTIATE_TEST_SUITE_P(SelfUpdateJob, FailuresAreReportedAndTheStagingFolderRemoved,
                         ::testing::Range<std::size_t>(0, 5));

// A launcher killed between writing its probe and deleting it leaves the
// probe beside the launcher; the next probe there removes the probes that no
// running launcher can still be writing.
TEST_F(SelfUpdateJob, TheWriteProbeRemovesTheProbesOfKilledRuns) {
    // Both probe names carry a process id other than this one, so only their age can tell them
    // apart.
    const fs::path killed = launcher_.parent_path() / "ostrel-launcher-writetest-4321";
    const fs::path under_way = launcher_.parent_path() / "ostrel-launcher-writetest-4322";
    write_file(killed, "1");
    // Backdated by two minutes, this probe counts as left by a killed run, while the fresh one may
    // still belong to a launcher at work.
    fs::last_write_time(killed, fs::file_time_type::clock::now() - 2min);
    write_file(under_way, "1");
    // The failing digest stops the job before it could start the staged copy and end this process.
    service_->fail_digests_with_status(404);  // the job ends after the probe

    StderrCapture captured_stderr;
    const auto messages = without_progress(run(release()));
    captured_stderr.take();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], WorkerMsg(msg::UpdatingLauncher{"2.2.0"}));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(under_way));
    EXPECT_TRUE(fs::exists(launcher_));
}

// The executable sits under inner/ in the archive, so starting it fails with ENOENT after staging
// is complete. The staging folder and the pending record must then remain.
TEST_F(SelfUpdateJob, AMissingStagedExecutableKeepsTheRecordAndTheStagingFolder) {
    serve("ostrel-launcher-2.2.0.zip", staged_launcher_zip("inner/"));
    // The primary source fails with 503 and the mirror succeeds, which produces the single
    // "Primary download failed" line on stderr.
    service_->fail_primary_downloads(503);
    config_.installed_version = "2026-11-01";
    StderrCapture captured_stderr;
    const auto messages = without_progress(run(release()));
    const std::string standard_error = captured_stderr.take();

    EXPECT_EQ(std::count(standard_error.begin(), standard_error.end(), '\n'), 1) << standard_error;
    EXPECT_TRUE(standard_error.starts_with("Primary download failed (")) << standard_error;
    ASSERT_EQ(staging_folders().size(), 1u);
    const fs::path staging = staging_folders()[0];
    EXPECT_EQ(staging.filename(), "ostrel-launcher-update-2.2.0-" + std::to_string(getpid()));
    // The staging folder carries exactly owner read, write and execute.
    EXPECT_EQ(fs::status(staging).permissions() & fs::perms::all, fs::perms::owner_all) << "private to the user";
    const fs::path staged = staging / "extract" / "ostrel-launcher-win64.exe";
    EXPECT_EQ(messages, (std::vector<WorkerMsg>{msg::UpdatingLauncher{"2.2.0"},
                                                msg::LauncherUpdateFailed{"Failed to start launcher update: No such file or directory (os error 2)"}}))
        << describe(messages);

    const std::string digest = sha256_hex(tree_of(served_folder()).at("ostrel-launcher-2.2.0.zip"));
    // The verified digest is written beside the artifact and matches the one stored in the
    // settings below.
    EXPECT_EQ(tree_of(staging).at("artifact.sha256"), digest);
    EXPECT_TRUE(fs::exists(staging / "artifact.zip"));
    // The settings keep the configured installed_version and add the pending update that points at
    // the staged executable.
    Config expected = config_;
    expected.pending_launcher_update = PendingLauncherUpdate{"2.2.0", staged, digest};
    EXPECT_EQ(load_config(data_folder() / "settings.json"), expected);
}

// EXPECT_EXIT runs the job in a child that must start the staged script and exit with code 0. The
// child's staging folder and settings remain on disk for the parent to check.
TEST_F(SelfUpdateJob, StartsTheStagedCopyAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the whole test up to here again, with its own service.
    EXPECT_EXIT(run(release()), testing::ExitedWithCode(0), "");

    ASSERT_EQ(staging_folders().size(), 1u);
    const fs::path staging = staging_folders()[0];
    // The staging folder is named after the child's process id, which is also what the child
    // passes as --parent.
    const std::string child_pid = staging.filename().string().substr(std::string("ostrel-launcher-update-2.2.0-").size());
    const fs::path record = root_ / "staged-started-with";
    // Polls for up to 3000 × 10 ms = 30 s for the started script to write its record.
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(record)) << "the staged launcher was started";
    std::istringstream in(read_file(record));
    std::vector<std::string> arguments;
    for (std::string line; std::getline(in, line);) arguments.push_back(line);

    // The first eight arguments are the self-update switches, and the arguments to relaunch with
    // follow them.
    ASSERT_GE(arguments.size(), 8u);
    const std::vector<std::string> switches(arguments.begin(), arguments.begin() + 8);
    EXPECT_EQ(switches, (std::vector<std::string>{"--self-update", "--target", launcher_.string(), "--staging",
                                                  staging.string(), "--parent", child_pid, "--relaunch"}));
    // What follows are the arguments this test program was started with.
    EXPECT_TRUE(std::any_of(arguments.begin() + 8, arguments.end(),
                            [](const std::string& a) { return a.starts_with("--gtest_filter="); }));
    const auto pending = load_config(data_folder() / "settings.json").pending_launcher_update;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->staged_path, staging / "extract" / "ostrel-launcher-win64.exe");
    EXPECT_EQ(pending->version, "2.2.0");
}

class TheWriteProbeNeverFollowsOrOpensWhatStandsAtItsName
    : public SelfUpdateJob, public ::testing::WithParamInterface<std::size_t> {};

// Another user's symbolic link to the victim file, or a FIFO, stands at the probe's name. The job
// must then treat the folder as not writable, leave both the link and the victim untouched, and
// make no request.
TEST_P(TheWriteProbeNeverFollowsOrOpensWhatStandsAtItsName, InEachCase) {
    if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const struct {
        const char* what;
        bool sticky;  // the launcher's folder
        bool fifo;    // a FIFO at the name instead of the other user's link
    } cases[] = {
        {"another user's link, in a sticky folder", true, false},
        {"another user's link, in a folder without the sticky bit", false, false},
        {"a FIFO", true, true},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 3u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    const fs::path folder = launcher_.parent_path();
    make_shared_folder(folder, c.sticky);
    const fs::path victim = root_ / "victim.txt";
    write_file(victim, "the victim's own");
    const fs::path probe = folder / ("ostrel-launcher-writetest-" + std::to_string(::getpid()));
    if (c.fifo) {
        // Opening a FIFO for writing blocks until a reader opens it, which is what the 60 s wait
        // below detects.
        ASSERT_EQ(::mkfifo(probe.c_str(), 0666), 0);
    } else {
        ASSERT_TRUE(as_user(kOtherUid, {"link", victim.string(), probe.string()}));
    }

    // A probe that wrongly succeeds goes on to an update that fails
    // early, never to the start that would end this process.
    service_->fail_primary_downloads(500);
    service_->fail_mirror_downloads(404);
    StderrCapture captured_stderr;
    // The job runs on another thread, so a probe that hangs on the FIFO cannot hang the test.
    auto job = std::async(std::launch::async, [this] { return run(release()); });
    if (job.wait_for(60s) != std::future_status::ready) {
        // Let a probe that waits for a reader of the FIFO go on, so the
        // test ends.
        const int reader = ::open(probe.c_str(), O_RDONLY | O_NONBLOCK);
        ADD_FAILURE() << "the probe blocks on what stands at its name";
        job.wait();
        if (reader >= 0) ::close(reader);
    }
    const auto messages = job.get();
    captured_stderr.take();
    EXPECT_EQ(messages, std::vector<WorkerMsg>{}) << "a taken name: the launcher cannot write beside itself";
    EXPECT_EQ(read_file(victim), "the victim's own");
    // symlink_status looks at the entry itself without following it, so a link that was replaced
    // or followed shows up here.
    EXPECT_EQ(fs::symlink_status(probe).type(), c.fifo ? fs::file_type::fifo : fs::file_type::symlink)
        << "what stood at the name stays";
    EXPECT_EQ(service_->server().request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SelfUpdateJob, TheWriteProbeNeverFollowsOrOpensWhatStandsAtItsName,
                         ::testing::Range<std::size_t>(0, 3));

// Under umask 002, as on systems that give each user a group of their own,
// nothing the self-update makes may end up writable by the group: the staged
// copy would be refused as writable by other users, and the data folder that
// the settings save makes on a first start refused at every start after.
TEST_F(SelfUpdateJob, UnderUmask002TheStagedCopyStartsAndTheDataFolderStaysTheUsersAlone) {
    // umask 002 is set before EXPECT_EXIT, so the child inherits it, and it is restored afterward
    // for the rest of the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const mode_t saved = ::umask(002);  // the child runs the test up to here again
    EXPECT_EXIT(run(release()), testing::ExitedWithCode(0), "");
    ::umask(saved);

    const fs::path record = root_ / "staged-started-with";
    // Polls for up to 300 × 10 ms = 3 s.
    for (int i = 0; i < 300 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(record)) << "the staged launcher was started";
    ASSERT_EQ(staging_folders().size(), 1u);
    // Under umask 002, the staged executable ends up as 0755 and not 0775.
    EXPECT_EQ(fs::status(staging_folders()[0] / "extract" / "ostrel-launcher-win64.exe").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    // The data folder, its parent and the staging folder are each exactly 0700.
    for (const fs::path& folder : {data_folder().parent_path(), data_folder(), staging_folders()[0]}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    EXPECT_TRUE(check_data_folders().ok());
}

// Without the sticky bit, a second user can rename the staging folder while the artifact is
// fetched. The job must still start only the genuine script, leave the victim file unchanged and
// stage under the private data_folder()/temp instead.
TEST_F(SelfUpdateJob, InASharedTemporaryFolderAnotherUserNeverGetsTheirProgramStarted) {
    if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the sticky bit anyone may rename anyone's entries.
    make_shared_folder(temp_folder(), false);
    const fs::path victim = root_ / "victim.txt";
    write_file(victim, "the victim's own");
    const fs::path attacker_ran = root_ / "attacker-ran";
    const std::string attacker_program = "#!/bin/sh\necho ATTACKER > '" + attacker_ran.string() + "'\n";
    const std::string file = "ostrel-launcher-2.2.0.zip";
    const std::string genuine = staged_launcher_zip("");
    // As the artifact is asked for, the staging folder exists: the other
    // user renames it aside and puts their own at its name, with a link to
    // the victim's file and a program of theirs where the launcher unpacks.
    service_->server().route("/files/" + file, [&](const Request&, ResponseWriter& out) {
        // The handler acts only if a staging folder by this name exists in the shared folder at
        // request time.
        const fs::path staging = temp_folder() / ("ostrel-launcher-update-2.2.0-" + std::to_string(::getpid()));
        if (fs::exists(staging)) {
            const std::string at = staging.string();
            as_user(kOtherUid, {"rename", at, at + ".aside"});
            as_user(kOtherUid, {"mkdir", at});
            as_user(kOtherUid, {"mkdir", at + "/extract"});
            // The link to the victim stands where the job writes the digest, and the other user's
            // program stands where the job unpacks the executable.
            as_user(kOtherUid, {"link", victim.string(), at + "/artifact.sha256"});
            as_user(kOtherUid, {"plant", at + "/extract/ostrel-launcher-win64.exe", attacker_program});
        }
        out.send_reply(Reply::text(genuine));
    });
    EXPECT_EXIT(run(release()), testing::ExitedWithCode(0), "");

    const fs::path record = root_ / "staged-started-with";
    // Stops waiting as soon as either program has written its marker, for up to 30 s.
    for (int i = 0; i < 3000 && !fs::exists(record) && !fs::exists(attacker_ran); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(record)) << "the genuine staged launcher was started";
    EXPECT_FALSE(fs::exists(attacker_ran)) << "the other user's program was started";
    EXPECT_EQ(read_file(victim), "the victim's own");
    // No staging folder is left in the shared temporary folder.
    EXPECT_EQ(staging_folders(), std::vector<fs::path>{}) << "nothing of the update lies in the shared folder";
    const fs::path private_folder = data_folder() / "temp";
    EXPECT_EQ(fs::status(private_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto pending = load_config(data_folder() / "settings.json").pending_launcher_update;
    ASSERT_TRUE(pending);
    // staged_path is <private>/<staging>/extract/<exe>, so its third ancestor must be the private
    // folder.
    EXPECT_EQ(pending->staged_path.parent_path().parent_path().parent_path(), private_folder);
}

// The private temp folder exists but belongs to another user, so the job must report that the
// folder is not private and stage nothing.
TEST_F(SelfUpdateJob, APrivateFolderThatIsNotPrivateStagesNothing) {
    if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    make_shared_folder(temp_folder(), false);
    const fs::path private_folder = data_folder() / "temp";
    fs::create_directories(private_folder);
    // The data folder itself is 0700, so only the ownership of the temp folder inside it is wrong.
    fs::permissions(data_folder(), fs::perms::owner_all);
    ASSERT_EQ(::chown(private_folder.c_str(), kOtherUid, kOtherUid), 0);
    // Should staging go on all the same, it fails before a start could end
    // this process.
    service_->fail_primary_downloads(500);
    // If staging did go ahead anyway, both download sources fail, so the job never starts the copy
    // and never ends this process.
    service_->fail_mirror_downloads(404);
    StderrCapture captured_stderr;
    const auto messages = run(release());
    captured_stderr.take();
    EXPECT_EQ(messages, (std::vector<WorkerMsg>{msg::UpdatingLauncher{"2.2.0"},
                                                msg::LauncherUpdateFailed{"Launcher update failed: Data folder " +
                                                                          private_folder.string() +
                                                                          " is not private to this user"}}))
        << describe(messages);
    // Nothing was written into the folder that belongs to the other user.
    EXPECT_TRUE(fs::is_empty(private_folder));
    EXPECT_EQ(staging_folders(), std::vector<fs::path>{});
}

}  // namespace
}  // namespace ostrel::test
