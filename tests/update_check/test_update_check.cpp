// The update check end to end against the tests' release service: what the
// window is told in each case, and what lands on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>


#include "http/http_client.h"
#include "platform/file_lock.h"
#include "settings/settings.h"
#include "support/files.h"
#include "support/job_fixture.h"
#include "support/other_user.h"
#include "support/x11_driver.h"
#include "update_check/update_check.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each case starts with the service publishing one snapshot and its archive, and with config_
// pointing at the service; cases change config_ or the service before they call check.
class UpdateCheck : public JobTest {
public:
    void SetUp() override {
        JobTest::SetUp();
        serve("ostrel-2026-12-01-Win64.zip", demo_product_zip("2026-12-01"));
        service_->publish_snapshot("2026-12-01", "ostrel-2026-12-01-Win64.zip");
        config_.api_base_url = service_->base_url();
    }

    // With the program's own time-outs, unless a case waits one out.
    std::vector<WorkerMsg> check(const UpdateCheckTimeouts& timeouts = {}) {
        // Runs the worker on this thread to the end and then drains every message it sent, so the
        // result is the worker's whole sequence in order.
        update_check_worker(channel_.sender, config_, repaint_, cancel_, timeouts);
        return drain(channel_.receiver);
    }

    // The error expected when the service cannot be used and no snapshot is installed; the failure
    // text is set into the middle of it.
    std::string offline_error(const std::string& failure) const {
        return "Cannot connect to server (" + failure +
               "). No Ostrel snapshot is installed.\n\nPlease check your internet connection and try again.";
    }

    // What a swap leaves in the instances folder until both its renames are done.
    fs::path swap_record() const { return data_folder() / "instances" / "swap-in-progress"; }
    fs::path backup_folder() const { return data_folder() / "instances" / "snapshot-old"; }

    // An install of the published snapshot by a launcher of its own, killed
    // between the swap's two renames: the old instance is the backup, and
    // the new one waits in snapshot-temp.
    void kill_an_install_between_its_renames() {
        const std::string archive = service_->url("/files/ostrel-2026-12-01-Win64.zip");
        const fs::path log = root_ / "killed-install.log";
        // The helper gets the version, the archive URL and the checksum URL; its log is printed if
        // it does not end as expected.
        ChildProcess install(OSTREL_INSTALL_KILLED_MID_SWAP_EXE, {"2026-12-01", archive, archive + ".sha256"}, {}, log);
        ASSERT_TRUE(install.started());
        // 137 shows that the helper was killed by SIGKILL rather than finishing its install.
        ASSERT_EQ(install.wait_exit(120s), 128 + SIGKILL) << read_file(log);
        ASSERT_FALSE(fs::exists(instance_folder()));
        ASSERT_TRUE(fs::exists(backup_folder()));
        ASSERT_TRUE(fs::exists(swap_record())) << "the swap records itself before its first rename";
    }

    Config config_;
};

TEST_F(UpdateCheck, AFirstInstallRunsWithoutAsking) {
    // A recorded version with no instance folder does not count as installed, so the worker
    // downloads and installs without offering first.
    config_.installed_version = "2026-12-01";  // recorded, but its folder is gone
    // Progress messages are removed before comparing, since their number and values can vary from
    // run to run.
    const auto messages = without_progress(check());
    const std::vector<WorkerMsg> expected = {msg::Checking{}, msg::Downloading{"2026-12-01"},
                                             msg::Installing{"2026-12-01"}, msg::Launch{"2026-12-01"}};
    EXPECT_EQ(messages, expected) << describe(messages);
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "2026-12-01");
}

TEST_F(UpdateCheck, TheRecordedVersionDecidesBetweenUpToDateAndAnOffer) {
    // The marker shows later that no case replaced the instance.
    preinstall({{"VERSION", "installed"}});
    const struct {
        std::optional<std::string> recorded;
        WorkerMsg expected;
    } cases[] = {
        {"2026-12-01", msg::UpToDate{"2026-12-01"}},
        {"2026-11-01", msg::UpdateAvailable{{}, "2026-11-01"}},
        {"2026-12-01 ", msg::UpdateAvailable{{}, "2026-12-01 "}},  // compared byte for byte
        {std::nullopt, msg::UpdateAvailable{{}, ""}},
    };
    for (const auto& c : cases) {
        config_.installed_version = c.recorded;
        const auto messages = check();
        ASSERT_EQ(messages.size(), 2u) << describe(messages);
        EXPECT_EQ(messages[0], WorkerMsg(msg::Checking{}));
        // An offer is checked field by field, because its release details are compared against the
        // service's URLs rather than built into the expected row.
        if (auto* offer = std::get_if<msg::UpdateAvailable>(&messages[1])) {
            EXPECT_EQ(offer->current_version, std::get<msg::UpdateAvailable>(c.expected).current_version);
            EXPECT_EQ(offer->release.version, "2026-12-01");
            ASSERT_EQ(offer->release.downloads.size(), 1u);
            EXPECT_EQ(offer->release.downloads[0].url, service_->url("/files/ostrel-2026-12-01-Win64.zip"));
            EXPECT_EQ(offer->release.changelog_url, service_->url("/changelog"));
        } else {
            EXPECT_EQ(messages[1], c.expected) << describe(messages);
        }
    }
    // After all four rows the marker is still there: an up-to-date answer and an offer both leave
    // the installed instance alone.
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "installed");
    EXPECT_FALSE(fs::exists(data_folder() / "settings.json")) << "the check never saves settings";
}

TEST_F(UpdateCheck, TrailingSlashesOfTheBaseAreDropped) {
    config_.api_base_url = service_->base_url() + "///";
    preinstall({});
    config_.installed_version = "2026-12-01";
    EXPECT_EQ(check().back(), WorkerMsg(msg::UpToDate{"2026-12-01"}));
    // The trailing slashes are collapsed, so the first request goes to the path with a single
    // slash.
    EXPECT_EQ(service_->server().requests().at(0).request.target, "/api/snapshots/latest");
}

class AnUnusableServiceGivesTheOfflineStartOrAnError
    : public UpdateCheck, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AnUnusableServiceGivesTheOfflineStartOrAnError, InEachCase) {
    // Three rows expect the decode failure text, each with the same wording.
    const std::string decode = std::string(http::display_text(http::ErrorKind::decode));
    const struct {
        const char* what;
        std::function<void(UpdateCheck&)> arrange;
        std::function<std::string(UpdateCheck&)> failure;
        UpdateCheckTimeouts timeouts = {};
    } cases[] = {
        {"status", [](UpdateCheck& t) { t.service_->fail_answer_with_status(503); },
         [](UpdateCheck&) { return std::string("API returned HTTP 503 Service Unavailable"); }},
        {"not JSON", [](UpdateCheck& t) { t.service_->answer_with_body("<html>maintenance</html>"); },
         [&](UpdateCheck&) { return "Failed to parse API response: " + decode; }},
        {"wrong type", [](UpdateCheck& t) { t.service_->answer_with_body(R"({"data":{"version":6}})"); },
         [&](UpdateCheck&) { return "Failed to parse API response: " + decode; }},
        {"data null", [](UpdateCheck& t) { t.service_->answer_with_body(R"({"id":"x","data":null})"); },
         [](UpdateCheck&) { return std::string("API response missing 'data' field"); }},
        {"no data", [](UpdateCheck& t) { t.service_->answer_with_body("{}"); },
         [](UpdateCheck&) { return std::string("API response missing 'data' field"); }},
        {"answer stalls", [](UpdateCheck& t) { t.service_->stall_answer(); },
         [&](UpdateCheck&) { return "Failed to parse API response: " + decode; }, UpdateCheckTimeouts{.body = 300ms}},
        {"nobody listens", [](UpdateCheck& t) { t.config_.api_base_url = "http://127.0.0.1:1"; },
         [](UpdateCheck&) {
             // Port 1 on the loopback address has nothing listening, and the failure names the
             // full URL that was tried.
             return "Failed to reach http://127.0.0.1:1/api/snapshots/latest: " +
                    std::string(http::display_text(http::ErrorKind::connect));
         }},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 7u);
    // Keeps an index from the instantiation within the rows if the two counts ever differ.
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    // The arrangement lasts for the whole case, so all three checks below meet the same failure.
    c.arrange(*this);
    // With no instance, every failure ends in the offline error, and no launch is offered.
    EXPECT_EQ(check(c.timeouts), (std::vector<WorkerMsg>{msg::Checking{}, msg::Error{offline_error(c.failure(*this))}}));

    // With an instance in place, the same failure starts the installed snapshot instead; a version
    // that was never recorded is reported as "unknown".
    preinstall({{"VERSION", "installed"}});
    config_.installed_version.reset();
    EXPECT_EQ(check(c.timeouts), (std::vector<WorkerMsg>{msg::Checking{}, msg::LaunchInstalled{"unknown"}}));
    config_.installed_version = "2026-01-01";
    EXPECT_EQ(check(c.timeouts), (std::vector<WorkerMsg>{msg::Checking{}, msg::LaunchInstalled{"2026-01-01"}}));
    // None of the failures touches the installed instance.
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "installed");
}

// The range must match the number of rows; the size assertion in the test catches any drift.
INSTANTIATE_TEST_SUITE_P(UpdateCheck, AnUnusableServiceGivesTheOfflineStartOrAnError,
                         ::testing::Range<std::size_t>(0, 7));

TEST_F(UpdateCheck, AnEmptyReleaseIsUpToDateOnlyForAnUnknownVersion) {
    service_->answer_with_body(R"({"data":{}})");
    // A release with no fields has no download for this platform, which is an error when nothing
    // is installed.
    EXPECT_EQ(check(), (std::vector<WorkerMsg>{msg::Checking{}, msg::Error{"No compatible download found for your platform"}}));
    preinstall({});
    config_.installed_version = "unknown";
    // With an instance whose recorded version is "unknown", the same empty release counts as up to
    // date.
    EXPECT_EQ(check(), (std::vector<WorkerMsg>{msg::Checking{}, msg::UpToDate{"unknown"}}));
}

// A launcher killed between moving the instance to snapshot-old and moving
// the new one into place leaves no instance folder. The next start puts the
// backup back before it looks for the installed snapshot.
class AnInstanceLeftAsTheBackupByAKilledSwapIsInstalledAgain
    : public UpdateCheck, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AnInstanceLeftAsTheBackupByAKilledSwapIsInstalledAgain, InEachCase) {
    const struct {
        const char* what;
        bool service_up;
        WorkerMsg expected;
    } cases[] = {
        {"offline", false, msg::LaunchInstalled{"2026-01-01"}},
        {"online, an update is offered", true, msg::UpdateAvailable{{}, "2026-01-01"}},
    };
    const std::map<std::string, std::string> old_tree = {{"VERSION", "old"}, {"ostrel-windows-x64-gui.exe", "old"}};
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 2u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    // Nothing listens on port 1, which makes the service unreachable for the offline row.
    if (!c.service_up) config_.api_base_url = "http://127.0.0.1:1";
    preinstall(old_tree);
    kill_an_install_between_its_renames();
    // The helper's ASSERTs only return from the helper itself, so the test body has to check for a
    // fatal failure and stop on its own.
    if (HasFatalFailure()) return;
    config_.installed_version = "2026-01-01";

    const auto messages = check();
    ASSERT_EQ(messages.size(), 2u) << describe(messages);
    // For an offer, only the reported current version is compared; the release has already been
    // checked in the test above.
    if (auto* offer = std::get_if<msg::UpdateAvailable>(&messages[1])) {
        EXPECT_EQ(offer->current_version, "2026-01-01");
    } else {
        EXPECT_EQ(messages[1], c.expected) << describe(messages);
    }
    // In both rows the backup is renamed back exactly as it was, and both the backup and the swap
    // record are gone.
    EXPECT_EQ(tree_of(instance_folder()), old_tree);
    EXPECT_FALSE(fs::exists(backup_folder()));
    EXPECT_FALSE(fs::exists(swap_record())) << "the swap is finished";
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, AnInstanceLeftAsTheBackupByAKilledSwapIsInstalledAgain,
                         ::testing::Range<std::size_t>(0, 2));

// A backup whose removal failed after a finished swap (a read-only folder
// of the product's in it, say), and the user then deleted the snapshot for
// a clean reinstall: the old instance must not come back as if current.
TEST_F(UpdateCheck, AStaleBackupIsNeverBroughtBack) {
    preinstall({{"VERSION", "7.0.0"}});
    const fs::path backup = data_folder() / "instances" / "snapshot-old";
    // A backup with no swap record, which is what separates this case from a killed swap.
    fs::rename(instance_folder(), backup);
    config_.installed_version = "2026-12-01";

    const auto messages = without_progress(check());
    const std::vector<WorkerMsg> expected = {msg::Checking{}, msg::Downloading{"2026-12-01"},
                                             msg::Installing{"2026-12-01"}, msg::Launch{"2026-12-01"}};
    EXPECT_EQ(messages, expected) << describe(messages);
    EXPECT_EQ(tree_of(instance_folder()).at("VERSION"), "2026-12-01");
    EXPECT_FALSE(fs::exists(backup)) << "the install's swap removes the stale backup";
}

TEST_F(UpdateCheck, ABackupIsLeftAloneWhileAnotherLauncherInstalls) {
    // Offline, so the only way to get an instance would be to restore the backup.
    config_.api_base_url = "http://127.0.0.1:1";
    preinstall({{"VERSION", "old"}});
    kill_an_install_between_its_renames();
    if (HasFatalFailure()) return;
    const fs::path backup = backup_folder();
    // Another launcher is installing now: the backup may be its own, between its renames.
    auto lock = platform::FileLock::try_lock_exclusive(data_folder() / "instances" / "install.lock");
    // Requires both that the call succeeded and that the lock was actually obtained.
    ASSERT_TRUE(lock.ok() && lock.value().has_value());

    const auto messages = check();
    ASSERT_EQ(messages.size(), 2u) << describe(messages);
    // The worker reports an error instead of restoring the backup or installing.
    EXPECT_TRUE(std::holds_alternative<msg::Error>(messages[1])) << describe(messages);
    EXPECT_EQ(tree_of(backup).at("VERSION"), "old");
    EXPECT_FALSE(fs::exists(instance_folder()));
}

// Hands the folder to the other user, as if they had made it first.
void give_to_other_user(const fs::path& path, fs::perms mode) {
    // An ASSERT inside a void helper only stops this function; the caller carries on.
    ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0) << path;
    fs::permissions(path, mode);
}

class ADataFolderThatIsNotTheUsersAloneRunsNothing
    : public UpdateCheck, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ADataFolderThatIsNotTheUsersAloneRunsNothing, InEachCase) {
    // Changing file ownership to another uid needs root, so the test is skipped without it.
    if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const fs::path data = data_folder();
    const fs::path instances = data / "instances";
    const fs::path snapshot = instance_folder();
    const fs::perms open_to_all = fs::perms::all;
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    struct Case {
        const char* what;
        bool service_up;
        std::function<void()> arrange;  // after the product is in place
        fs::path named;                 // the folder the error names
    };
    // In each row the error must name the folder that row spoils; where the whole tree belongs to
    // the other user, the data folder is named.
    const std::vector<Case> cases = {
        {"the other user made the whole tree, service down", false,
         [&] {
             // Every folder in the chain ends up owned by the other user and writable by all.
             for (const fs::path& p : {data, instances, snapshot}) give_to_other_user(p, open_to_all);
         },
         data},
        {"the other user made the whole tree and a settings file, service up", true,
         [&] {
             ASSERT_TRUE(save_config(Config{service_->base_url(), "2026-12-01", std::nullopt, std::nullopt,
                                            std::nullopt, true}).ok());
             // The settings file also belongs to the other user and can be written by anyone.
             give_to_other_user(data / "settings.json", open_to_all);
             for (const fs::path& p : {data, instances, snapshot}) give_to_other_user(p, readable);
         },
         data},
        {"the data folder is open to everyone", false, [&] { fs::permissions(data, open_to_all); }, data},
        {"the other user made the instances folder", true, [&] { give_to_other_user(instances, readable); },
         instances},
        {"the other user made the instance folder", false, [&] { give_to_other_user(snapshot, readable); },
         snapshot},
        {"a group with another member may write the instance folder", true,
         [&] {
             // A uid of -1 leaves the owner unchanged and only moves the folder to a group that
             // has another member.
             ASSERT_EQ(::chown(snapshot.c_str(), static_cast<uid_t>(-1), group_with_another_member()), 0);
             fs::permissions(snapshot, fs::perms::group_write, fs::perm_options::add);
         },
         snapshot},
        {"the other user's link stands for the instance folder", false,
         [&] {
             const fs::path theirs = root_ / "theirs";
             fs::rename(snapshot, theirs);
             give_to_other_user(theirs, readable);
             fs::create_directory_symlink(theirs, snapshot);
             // lchown changes the owner of the link itself, not of the folder it points to.
             ASSERT_EQ(::lchown(snapshot.c_str(), kOtherUid, kOtherUid), 0);
         },
         snapshot},
    };
    // One instance per row (see the instantiation below).
    ASSERT_EQ(std::size(cases), 7u);
    ASSERT_LT(GetParam(), std::size(cases));
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    // XDG_DATA_HOME in a folder that every user may create entries in.
    make_shared_folder(data.parent_path(), true);
    fs::create_directories(instances);
    // Before the row's change, every folder is private to the owner, so only that change can make
    // the check refuse.
    fs::permissions(data, fs::perms::owner_all);
    fs::permissions(instances, fs::perms::owner_all);
    fs::create_directories(snapshot);
    fs::permissions(snapshot, fs::perms::owner_all);
    const fs::path program = snapshot / "ostrel-windows-x64-gui.exe";
    // A program in the instance, owned by the other user, that would run if the worker launched
    // anything.
    write_file(program, "#!/bin/sh\necho ATTACKER\n");
    give_to_other_user(program, open_to_all);
    c.arrange();
    config_.installed_version = "2026-12-01";
    if (!c.service_up) config_.api_base_url = "http://127.0.0.1:1";

    // The only message is the error, with no Checking before it, so the refusal comes before the
    // check is announced.
    const auto messages = check();
    EXPECT_EQ(messages, (std::vector<WorkerMsg>{msg::Error{"Data folder " + c.named.string() +
                                                           " is not private to this user"}}))
        << describe(messages);
    // Zero requests show that nothing was downloaded into the folder.
    EXPECT_EQ(service_->server().request_count(), 0u) << "nothing is downloaded into it";
    // The install lock is never created, so nothing was written into the instances folder.
    EXPECT_FALSE(fs::exists(instances / "install.lock")) << "nothing is written into it";
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, ADataFolderThatIsNotTheUsersAloneRunsNothing,
                         ::testing::Range<std::size_t>(0, 7));

TEST_F(UpdateCheck, TheFoldersTheLauncherMakesPassItsOwnCheckWhateverTheUmask) {
    // A umask that lets the group write, as on systems with a group per user.
    const mode_t saved = ::umask(002);
    const auto installed = without_progress(check());
    ::umask(saved);
    ASSERT_EQ(installed.back(), WorkerMsg(msg::Launch{"2026-12-01"})) << describe(installed);
    // Each folder the install made has neither group nor other write permission, whatever the
    // umask was.
    for (const fs::path& p : {data_folder(), data_folder() / "instances", instance_folder()}) {
        EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
            << p;
    }
    config_.installed_version = "2026-12-01";
    // A second check accepts the folders it made itself as private and reports up to date.
    const auto messages = check();
    EXPECT_EQ(messages, (std::vector<WorkerMsg>{msg::Checking{}, msg::UpToDate{"2026-12-01"}})) << describe(messages);
}

}  // namespace
}  // namespace ostrel::test
