// Starting the installed product: which executable, with what it sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/launch_instance.h"
#include "support/files.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LaunchInstance : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own scratch folder; TearDown releases it, and SetUp rebuilds the
        // instance folder and the record path from it, so no test sees another's files.
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-launch");
        root_ = scratch_->path();
        instance_ = root_ / "snapshot";
        record_ = root_ / "started";
        fs::create_directories(instance_);
    }
    void TearDown() override { scratch_.reset(); }

    // A product executable that writes what it was started with.
    void install_program(const std::string& name) {
        // The script writes its record to a ".tmp" file and then moves it into place, so the
        // record appears complete in one step and started_with never reads a half-written one.
        const fs::path path = instance_ / name;
        // The streams are looked at before the record's own redirection.
        test::write_file(path, "#!/bin/sh\n"
                               "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                               "printf 'name=%s\\nargs=%s\\ncwd=%s\\nstdin=%s\\nstdout=%s\\nstderr=%s\\n' '" + name +
                                   "' \"$#\" \"$(pwd)\" \"$in\" \"$out\" \"$err\" > '" + record_.string() + ".tmp'\n"
                                   "mv '" + record_.string() + ".tmp' '" + record_.string() + "'\n");
        // owner_all gives the owner read, write and execute, so the script is runnable; the
        // permission test below strips execute again to check launch_instance restores it.
        fs::permissions(path, fs::perms::owner_all);
    }

    std::string started_with() const {
        // launch_instance returns without waiting for the child, so this polls every 10 ms for at
        // most about 30 seconds (3000 tries) until the moved record exists.
        for (int i = 0; i < 3000 && !fs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
        return test::read_file(record_);
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
    fs::path instance_;
    fs::path record_;
};

TEST_F(LaunchInstance, StartsTheExecutableOfTheLaunchMode) {
    install_program("ostrel-windows-x64-gui.exe");
    install_program("ImageJ-win64.exe");
    // Both modes run in one test; removing the record first makes started_with wait for this run's
    // record rather than read the previous one.
    for (bool imagej : {false, true}) {
        fs::remove(record_);
        ASSERT_TRUE(launch_instance(instance_, imagej).ok());
        const std::string name = imagej ? "ImageJ-win64.exe" : "ostrel-windows-x64-gui.exe";
        // args=0 means the program got no arguments, it runs in the test's own working directory,
        // and all three standard streams point at /dev/null.
        EXPECT_EQ(started_with(), "name=" + name + "\nargs=0\ncwd=" + fs::current_path().string() +
                                      "\nstdin=/dev/null\nstdout=/dev/null\nstderr=/dev/null\n");
    }
}

TEST_F(LaunchInstance, NeverFallsBackToTheOtherExecutable) {
    install_program("ImageJ-win64.exe");
    const fs::path expected = instance_ / "ostrel-windows-x64-gui.exe";
    // Only the ImageJ executable exists, so asking for the other mode must fail and name the
    // missing path.
    Status result = launch_instance(instance_, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Executable not found: " + expected.string());
}

TEST_F(LaunchInstance, ReportsWhatTheSystemRefuses) {
    // A folder in place of the executable: the error carries the system's text and error number.
    fs::create_directory(instance_ / "ImageJ-win64.exe");
    Status folder = launch_instance(instance_, true);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(),
              "Failed to launch " + (instance_ / "ImageJ-win64.exe").string() + ": Is a directory (os error 21)");

    // Made runnable first (see below), it is still no program.
    test::write_file(instance_ / "ostrel-windows-x64-gui.exe", "no program");
    // The file has no "#!" line, so even with execute permission the system refuses it as an
    // unknown format.
    Status not_a_program = launch_instance(instance_, false);
    ASSERT_FALSE(not_a_program.ok());
    EXPECT_EQ(not_a_program.error(), "Failed to launch " + (instance_ / "ostrel-windows-x64-gui.exe").string() +
                                         ": Exec format error (os error 8)");
}

// Files unpacked from a zip made without Unix modes carry no execute
// permission: the executable that is started gets the owner's, and nothing
// else changes.
TEST_F(LaunchInstance, GivesTheExecutableItsMissingExecutePermission) {
    install_program("ostrel-windows-x64-gui.exe");
    const fs::path executable = instance_ / "ostrel-windows-x64-gui.exe";
    // Owner read and write plus group read, with no execute bit anywhere, as after unpacking such
    // a zip.
    fs::permissions(executable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    test::write_file(instance_ / "VERSION", "1");
    fs::permissions(instance_ / "VERSION", fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(launch_instance(instance_, false).ok());
    EXPECT_TRUE(started_with().starts_with("name=ostrel-windows-x64-gui.exe\n"));
    // Only the owner's execute bit is added; group_read stays and no group or other execute
    // appears.
    EXPECT_EQ(fs::status(executable).permissions(),
              fs::perms::owner_all | fs::perms::group_read);
    // VERSION keeps its mode: only the started executable is changed.
    EXPECT_EQ(fs::status(instance_ / "VERSION").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LaunchInstance, NeverChangesAFileBehindALink) {
    const fs::path outside = root_ / "outside";
    test::write_file(outside, "#!/bin/sh\n");
    fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
    // The executable is a link to a file outside the instance that lacks execute permission.
    fs::create_symlink(outside, instance_ / "ImageJ-win64.exe");

    Status started = launch_instance(instance_, true);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Failed to launch " + (instance_ / "ImageJ-win64.exe").string() +
                                   ": Permission denied (os error 13)");
    // The link's target keeps its mode, so the launch fails with permission denied instead of
    // granting execute through the link.
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace ostrel
