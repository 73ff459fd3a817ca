// The self-update mode, run as a user's machine runs it: the staged copy,
// started from where the self-update staged it with the switches the old
// launcher passes, against a scratch data folder. The staged copy is
// ostrel-self-update-probe, the real mode in a program that records how the
// moved copy is started again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/private_folder.h"
#include "self_update/self_update_mode.h"
#include "settings/settings.h"
#include "support/files.h"
#include "support/scratch.h"

// The environment passed to every spawned child, so variables set on this process, such as
// XDG_DATA_HOME and OSTREL_PROBE_RECORD, reach the launcher under test.
extern char** environ;

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using namespace std::chrono_literals;

// Writes the text and then sets the mode. The default is 0600; SetUp passes owner_all so the
// target looks like an executable launcher.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    test::write_file(path, text);
    fs::permissions(path, perms);
}

// Outcome of one self-update run: its exit code, the stderr file's whole text, and the
// steady-clock time from just before the spawn to after the reap.
struct Finished {
    int exit_code;
    std::string standard_error;
    std::chrono::steady_clock::duration took;
};

// Starts a process and returns its pid; the caller waits for it.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& stderr_path = "/dev/null") {
    // The file actions open stderr_path as the child's stderr with O_TRUNC, so each run's file
    // holds only that run's output; the default /dev/null discards it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> raw;
    // posix_spawn takes a null-terminated char* array. The pointers borrow argv's strings, which
    // outlive the call, and const_cast only fits the API's signature.
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a path. A failure
    // is recorded as a non-fatal expectation and the returned pid stays 0.
    EXPECT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0) << argv[0];
    // The actions object is only needed by the posix_spawn call itself.
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the child ends. A child that did not exit normally, for example one killed by a
// signal, gives -1, so it cannot pass for any real exit code.
int wait_exit_code(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own scratch root holding data/, app/ostrel-launcher as the target, and
// staging/extract holding the staged copy of the probe.
class SelfUpdateMode : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-self-update");
        root_ = scratch_->path();
        // XDG_DATA_HOME points at an existing folder; settings_file() lies below it.
        fs::create_directories(root_ / "data");
        scratch_->set_env("XDG_DATA_HOME", (root_ / "data").string());
        target_ = root_ / "app" / "ostrel-launcher";
        staging_ = root_ / "staging";
        // The target holds the text "old launcher", so a test tells whether it was replaced by
        // comparing its content.
        write_file(target_, "old launcher", fs::perms::owner_all);
        fs::create_directories(staged_exe().parent_path());
        // The probe is copied to the staged name, which is also the path config_with_pending
        // records, and made executable.
        fs::copy_file(OSTREL_SELF_UPDATE_PROBE, staged_exe());
        fs::permissions(staged_exe(), fs::perms::owner_all);
        // The relaunched copy writes its arguments to this record, and relaunched_with polls for
        // it.
        scratch_->set_env("OSTREL_PROBE_RECORD", relaunched_record().string());
    }
    void TearDown() override { scratch_.reset(); }

    fs::path staged_exe() const { return staging_ / "extract" / "ostrel-launcher-win64.exe"; }
    fs::path relaunched_record() const { return root_ / "relaunched"; }
    fs::path settings_file() const { return root_ / "data" / "OstrelLauncher" / "settings.json"; }

    // A config whose pending record names staged_exe() with a 64-character hash. installed_version
    // is set so a test can check it survives when the record is cleared.
    Config config_with_pending() const {
        Config config;
        config.installed_version = "2026-01-01";
        config.pending_launcher_update = PendingLauncherUpdate{"2.2.0", staged_exe(), std::string(64, 'a')};
        return config;
    }

    // Runs `program` (by default the staged copy, as the old launcher does)
    // in the self-update mode and waits for it.
    Finished run_launcher(std::uint32_t parent, const std::vector<std::string>& relaunch_arguments,
                          std::optional<fs::path> program = std::nullopt) {
        // The clock starts before the spawn, so `took` covers the whole run, including any wait
        // for the parent.
        const auto start = std::chrono::steady_clock::now();
        const int code = wait_exit_code(start_launcher(parent, relaunch_arguments, program));
        // stderr is read only after the child is reaped, when the file is complete.
        return {code, read_file(root_ / "stderr"), std::chrono::steady_clock::now() - start};
    }
    pid_t start_launcher(std::uint32_t parent, const std::vector<std::string>& relaunch_arguments,
                         std::optional<fs::path> program = std::nullopt) {
        // The switches follow the old launcher's order. Each relaunch argument becomes its own
        // argv entry, so {"--mode", "imagej", "two words"} gives ten entries and "two words" stays
        // one argument.
        std::vector<std::string> argv = {program.value_or(staged_exe()).string(), "--self-update", "--target",
                                         target_.string(), "--staging", staging_.string(), "--parent",
                                         std::to_string(parent), "--relaunch"};
        argv.insert(argv.end(), relaunch_arguments.begin(), relaunch_arguments.end());
        // Every run writes to the same root_/stderr, overwriting the previous run's text.
        return spawn(argv, root_ / "stderr");
    }

    // Waits for the detached relaunch to leave its record.
    std::optional<std::string> relaunched_with(std::chrono::milliseconds patience = 30s) const {
        // Polls every 10 ms until the record appears or the deadline passes. The relaunch is
        // detached, so the launcher may have exited before the record is written.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!fs::exists(relaunched_record()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // Checked again after the loop, so a record that appears at the deadline is still read;
        // nullopt means nothing was relaunched within `patience`.
        if (!fs::exists(relaunched_record())) return std::nullopt;
        return read_file(relaunched_record());
    }

    // The pid of a child that has already been reaped, so the parent passed to --parent is no
    // longer running when the launcher starts.
    static std::uint32_t ended_process_id() {
        pid_t pid = spawn({"/bin/true"});
        wait_exit_code(pid);
        return static_cast<std::uint32_t>(pid);
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_, target_, staging_;
};

TEST_F(SelfUpdateMode, ReplacesSavesAndRelaunchesWithTheOldArguments) {
    ASSERT_TRUE(write_config(config_with_pending(), settings_file()).ok());
    // The parent has already ended, so the launcher does not wait. The third relaunch argument
    // contains a space.
    Finished run = run_launcher(ended_process_id(), {"--mode", "imagej", "two words"});

    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_LT(run.took, 8s) << "an ended parent is not waited for (the wait lasts 10 s)";
    // The probe writes one line per argument, so "two words" on a single line shows it was passed
    // on as one argument.
    EXPECT_EQ(relaunched_with(), "--mode\nimagej\ntwo words\n");
    // The staged file is gone because it was moved over the target.
    EXPECT_FALSE(fs::exists(staged_exe()));
    EXPECT_NE(read_file(target_), "old launcher");
    Config expected = config_with_pending();
    // Only the pending record is cleared; installed_version stays as it was saved.
    expected.pending_launcher_update.reset();
    EXPECT_EQ(load_config(settings_file()), expected);
}

TEST_F(SelfUpdateMode, WaitsForAParentThatEndsDuringTheWait) {
    // A parent that lives about one second. It is reaped only after run_launcher returns, so while
    // the launcher waits it ends as a zombie of this test process.
    pid_t parent = spawn({"/bin/sleep", "1"});
    Finished run = run_launcher(static_cast<std::uint32_t>(parent), {});
    wait_exit_code(parent);

    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    // The lower bound sits just under sleep's one second, so the run must have waited for the
    // parent.
    EXPECT_GE(run.took, 800ms);
    EXPECT_LT(run.took, 8s) << "the wait lasts 10 s";
    EXPECT_EQ(relaunched_with(), "");  // no arguments, no lines
    // Settings without a record are still written back.
    EXPECT_EQ(load_config(settings_file()), Config{});
}

TEST_F(SelfUpdateMode, AFailedReplacementKeepsTheRecordAndStartsNothing) {
    ASSERT_TRUE(write_config(config_with_pending(), settings_file()).ok());
    // With staging removed, the staged file named in the config does not exist, so the move must
    // fail.
    fs::remove_all(staging_);
    // The staged copy is gone, so the probe runs from its own build path.
    Finished run = run_launcher(ended_process_id(), {"--mode", "imagej"}, OSTREL_SELF_UPDATE_PROBE);

    EXPECT_EQ(run.exit_code, 1);
    // The message has the form "self-update failed: Failed to replace <target> with <staged>: "
    // followed by the OS text for errno 2.
    EXPECT_EQ(run.standard_error, "self-update failed: Failed to replace " + target_.string() + " with " +
                                      staged_exe().string() + ": No such file or directory (os error 2)\n");
    EXPECT_EQ(read_file(target_), "old launcher");
    // The pending record is left exactly as it was written.
    EXPECT_EQ(load_config(settings_file()), config_with_pending());
    // A short patience of 300 ms is enough because no relaunch is expected at all.
    EXPECT_EQ(relaunched_with(300ms), std::nullopt);
}

// No settings are written first; a folder at the settings path makes the save fail, and the staged
// file is absent as well.
TEST_F(SelfUpdateMode, ASaveFailureIsReportedInsteadOfTheReplacement) {
    fs::remove_all(staging_);
    fs::create_directories(settings_file());  // a folder where the file should be
    Finished run = run_launcher(ended_process_id(), {}, OSTREL_SELF_UPDATE_PROBE);

    EXPECT_EQ(run.exit_code, 1);
    // Only the save failure is reported. The check below allows exactly one newline, so the
    // replacement failure does not add a second line.
    EXPECT_TRUE(run.standard_error.starts_with("self-update failed: Failed to save pending-update flag to " +
                                               settings_file().string() + ": "))
        << run.standard_error;
    EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), 1);
}

TEST_F(SelfUpdateMode, AFailedRelaunchEndsWithCodeOne) {
    // The staged copy loses its execute permission while it waits for its
    // parent: moved over the target, it can no longer be started.
    pid_t parent = spawn({"/bin/sleep", "60"});
    // Started without waiting, so the staged file can be changed while the launcher waits for the
    // 60-second parent.
    const pid_t staged = start_launcher(static_cast<std::uint32_t>(parent), {});
    // Clears the execute bits. The file keeps this mode when it is moved over the target, so
    // starting it again fails with EACCES.
    fs::permissions(staged_exe(), fs::perms::owner_read | fs::perms::owner_write);
    // The staged content is kept to compare with the target after the move.
    const std::string new_launcher = read_file(staged_exe());
    ::kill(parent, SIGKILL);
    wait_exit_code(parent);
    // `took` stays zero because this test does not check timing.
    Finished run{wait_exit_code(staged), read_file(root_ / "stderr"), {}};

    EXPECT_EQ(run.exit_code, 1);
    // The text begins "self-update:" rather than "self-update failed:", which tells a relaunch
    // failure apart from a replacement failure; 13 is EACCES.
    EXPECT_EQ(run.standard_error, "self-update: Failed to relaunch " + target_.string() + ": Permission denied (os error 13)\n");
    // The replacement succeeded and the pending record was cleared, even though the relaunch
    // failed afterwards.
    EXPECT_EQ(read_file(target_), new_launcher);
    EXPECT_EQ(load_config(settings_file()).pending_launcher_update, std::nullopt);
}

// Whoever can change the staging folder, or put another file at the staged
// name after the old launcher checked and started the staged copy, must not
// get their file moved over the launcher: only the program that runs moves.
TEST_F(SelfUpdateMode, MovesOnlyTheProgramItRunsAs) {
    // Each case arranges one condition and gives the OS-style error text expected after "Failed to
    // replace ... with ...: ".
    const struct {
        const char* what;
        std::function<void()> arrange;
        bool from_elsewhere;  // run from the probe's own place, not the staged copy
        std::string error;
    } cases[] = {
        {"started from another file than the staged one", [] {}, true, platform::kFileReplacedText},
        {"a staging folder that others may write",
         [&] { fs::permissions(staged_exe().parent_path(), fs::perms::all); }, false,
         platform::folder_not_private_text(staged_exe().parent_path())},
    };
    // Each round restores the target, the staging folder's mode and the settings, because a case
    // may have changed them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(target_, "old launcher", fs::perms::owner_all);
        // Returns the folder to 0700 after the second case's 0777.
        fs::permissions(staged_exe().parent_path(), fs::perms::owner_all);
        ASSERT_TRUE(write_config(config_with_pending(), settings_file()).ok());
        // arrange runs after the reset, so each case differs from the working setup in one change
        // only.
        c.arrange();
        Finished run = run_launcher(ended_process_id(), {"--mode", "imagej"},
                                    c.from_elsewhere ? std::optional<fs::path>(OSTREL_SELF_UPDATE_PROBE) : std::nullopt);

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.standard_error, "self-update failed: Failed to replace " + target_.string() + " with " +
                                          staged_exe().string() + ": " + c.error + "\n");
        EXPECT_EQ(read_file(target_), "old launcher");
        // The staged file was not moved.
        EXPECT_TRUE(fs::exists(staged_exe()));
        EXPECT_EQ(load_config(settings_file()), config_with_pending());
    }
    // Checked once after both cases, with the short patience, because neither case may relaunch.
    EXPECT_EQ(relaunched_with(300ms), std::nullopt);
}

// The staging folder lies in the temporary folder, often a tmpfs, while the
// launcher lives on the disk: the rename cannot cross, and every start used
// to end in a failed replacement with no product started.
TEST_F(SelfUpdateMode, ReplacesATargetOnAnotherFileSystem) {
    // The pid in the name keeps concurrent runs of this test apart in /dev/shm.
    const fs::path shm_staging = fs::path("/dev/shm") / ("ostrel-self-update-" + std::to_string(getpid()));
    fs::remove_all(shm_staging);
    fs::create_directories(shm_staging / "extract");
    fs::copy_file(staged_exe(), shm_staging / "extract" / "ostrel-launcher-win64.exe");
    struct stat staging_info {}, target_info {};
    ASSERT_EQ(::stat(shm_staging.c_str(), &staging_info), 0);
    ASSERT_EQ(::stat(target_.parent_path().c_str(), &target_info), 0);
    // The same st_dev means the same file system, where a plain rename would work and the test
    // would prove nothing, so it is skipped.
    if (staging_info.st_dev == target_info.st_dev) {
        fs::remove_all(shm_staging);
        GTEST_SKIP() << "/dev/shm and " << target_.parent_path() << " lie on one file system here";
    }
    fs::remove_all(staging_);
    // From here staged_exe(), the --staging switch and the record written below all point into
    // /dev/shm.
    staging_ = shm_staging;
    ASSERT_TRUE(write_config(config_with_pending(), settings_file()).ok());
    // Read after the switch, so this is the /dev/shm copy.
    const std::string new_launcher = read_file(staged_exe());

    Finished run = run_launcher(ended_process_id(), {"--mode", "imagej"});
    // Removed at once, because no later expectation needs the staging folder.
    fs::remove_all(shm_staging);

    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(relaunched_with(), "--mode\nimagej\n");
    EXPECT_EQ(read_file(target_), new_launcher);
    // The replaced target is left with mode 0700 and can be executed.
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms::owner_all);
    std::vector<fs::path> beside_target;
    // The target's folder must hold only the target, so no intermediate copy used to cross file
    // systems remains.
    for (const auto& entry : fs::directory_iterator(target_.parent_path())) beside_target.push_back(entry.path());
    EXPECT_EQ(beside_target, std::vector<fs::path>{target_}) << "no copy is left beside the launcher";
    Config expected = config_with_pending();
    expected.pending_launcher_update.reset();
    EXPECT_EQ(load_config(settings_file()), expected);
}

TEST(ParentWait, GivesUpAtTheDeadline) {
    // This test's own process never ends during the wait.
    const auto start = std::chrono::steady_clock::now();
    // This process's own pid stays alive for the whole call, so only the 300 ms limit can end it;
    // the upper bound of 5 s allows for scheduling.
    wait_for_parent(static_cast<std::uint32_t>(getpid()), ParentWait{300ms, 20ms});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

TEST(ParentWait, ReturnsAtOnceForAnIdThatNamesNoProcess) {
    const auto start = std::chrono::steady_clock::now();
    // 4'000'000'000 is above the largest signed 32-bit value, so it cannot be a live pid, and the
    // call must return long before its 5 s.
    wait_for_parent(4'000'000'000u, ParentWait{5s, 20ms});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the wait lasts 5 s";
}

}  // namespace
}  // namespace ostrel
