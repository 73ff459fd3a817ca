// Starting the installed product: which executable, with what it sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "install/launch_instance.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LaunchInstance : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("ostrel-launch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        instance_ = root_ / "snapshot";
        record_ = root_ / "started";
        fs::create_directories(instance_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A product executable that writes what it was started with.
    void install_program(const std::string& name) {
        const fs::path path = instance_ / name;
        // The streams are looked at before the record's own redirection.
        std::ofstream(path) << "#!/bin/sh\n"
                            << "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                            << "printf 'name=%s\\nargs=%s\\ncwd=%s\\nstdin=%s\\nstdout=%s\\nstderr=%s\\n' '" << name
                            << "' \"$#\" \"$(pwd)\" \"$in\" \"$out\" \"$err\" > '" << record_.string() << ".tmp'\n"
                            << "mv '" << record_.string() << ".tmp' '" << record_.string() << "'\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    std::string started_with() const {
        for (int i = 0; i < 300 && !fs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
        std::ifstream in(record_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
    fs::path instance_;
    fs::path record_;
};

TEST_F(LaunchInstance, StartsTheExecutableOfTheLaunchMode) {
    install_program("ostrel-windows-x64-gui.exe");
    install_program("ImageJ-win64.exe");
    for (bool imagej : {false, true}) {
        fs::remove(record_);
        ASSERT_TRUE(launch_instance(instance_, imagej).ok());
        const std::string name = imagej ? "ImageJ-win64.exe" : "ostrel-windows-x64-gui.exe";
        EXPECT_EQ(started_with(), "name=" + name + "\nargs=0\ncwd=" + fs::current_path().string() +
                                      "\nstdin=/dev/null\nstdout=/dev/null\nstderr=/dev/null\n");
    }
}

TEST_F(LaunchInstance, NeverFallsBackToTheOtherExecutable) {
    install_program("ImageJ-win64.exe");
    const fs::path expected = instance_ / "ostrel-windows-x64-gui.exe";
    Status result = launch_instance(instance_, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Executable not found: " + expected.string());
}

TEST_F(LaunchInstance, ReportsWhatTheSystemRefuses) {
    fs::create_directory(instance_ / "ImageJ-win64.exe");
    Status folder = launch_instance(instance_, true);
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder.error().starts_with("Failed to launch " + (instance_ / "ImageJ-win64.exe").string() + ": ")) << folder.error();

    std::ofstream(instance_ / "ostrel-windows-x64-gui.exe") << "no program";
    Status not_executable = launch_instance(instance_, false);
    ASSERT_FALSE(not_executable.ok());
    EXPECT_EQ(not_executable.error(), "Failed to launch " + (instance_ / "ostrel-windows-x64-gui.exe").string() +
                                          ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace ostrel
