// What a program that the launcher starts gets from it: the product and the
// browser opener (start_detached_process) and the staged launcher
// (start_detached_own_file) see standard input, output and error and no
// other descriptor of the launcher's, neither one it opened nor one it
// inherited. Each child lists its own /proc/self/fd.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/browser.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// The shell line that writes the listing of the running program's
// descriptors to `record`, whole once it is there.
std::string listing_into(const fs::path& record) {
    return "ls -l /proc/self/fd > '" + record.string() + ".part' && mv '" + record.string() + ".part' '" +
           record.string() + "'";
}

class StartedPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        // A descriptor the launcher was started with and never opened
        // itself, as a desktop session or a terminal hands down.
        inherited_ = ::open(inherited_file().c_str(), O_RDONLY | O_CREAT, 0600);
        ASSERT_GE(inherited_, 0);
    }
    void TearDown() override { ::close(inherited_); }

    fs::path inherited_file() const { return root_ / "inherited"; }

    // The descriptors above standard error of the program that wrote
    // `record`, each with what it names, without the one its listing
    // opened for itself.
    static std::map<int, std::string> descriptors_above_stderr(const fs::path& record) {
        for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
        std::map<int, std::string> open;
        std::istringstream lines(read_file(record));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            const std::size_t number = line.rfind(' ', arrow - 1) + 1;
            const int fd = std::stoi(line.substr(number, arrow - number));
            const std::string target = line.substr(arrow + 4);
            if (fd <= 2 || (target.starts_with("/proc/") && target.ends_with("/fd"))) continue;
            open[fd] = target;
        }
        EXPECT_TRUE(fs::exists(record)) << "the program never wrote " << record;
        return open;
    }

    static std::set<std::string> targets(const std::map<int, std::string>& open) {
        std::set<std::string> names;
        for (const auto& [fd, target] : open) names.insert(target);
        return names;
    }

    test::ScratchFolder scratch_{"ostrel-started-programs"};
    fs::path root_ = scratch_.path();
    int inherited_ = -1;
};

TEST_F(StartedPrograms, AProductGetsOnlyTheStandardThree) {
    const fs::path record = root_ / "product-fds";
    const fs::path product = root_ / "product";
    write_file(product, "#!/bin/sh\n" + listing_into(record) + "\n");
    fs::permissions(product, fs::perms::owner_all);

    const Status started = platform::start_detached_process(product, {});
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(descriptors_above_stderr(record), (std::map<int, std::string>{}));
}

TEST_F(StartedPrograms, TheBrowserOpenerGetsOnlyTheStandardThree) {
    const fs::path record = root_ / "opener-fds";
    const fs::path bin = root_ / "bin";
    write_file(bin / "xdg-open", "#!/bin/sh\n" + listing_into(record) + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    scratch_.set_env("PATH", bin.string() + ":/usr/bin:/bin");

    const Status opened = platform::open_in_browser("https://example.org/changes");
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(descriptors_above_stderr(record), (std::map<int, std::string>{}));
}

// The staged launcher is started from the file the launcher checked, open
// in the launcher: an ELF program needs that descriptor only to be loaded,
// a script's interpreter reads the script through it.
TEST_F(StartedPrograms, AStagedProgramKeepsOnlyWhatItsInterpreterReads) {
    const struct {
        const char* what;
        bool script;
    } cases[] = {{"an ELF program", false}, {"a script", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path record = root_ / (std::string(c.script ? "script" : "elf") + "-fds");
        const fs::path staged = root_ / (c.script ? "staged-script" : "staged-elf");
        std::vector<std::string> arguments;
        if (c.script) {
            write_file(staged, "#!/bin/sh\n" + listing_into(record) + "\n");
        } else {
            // A shell is an ELF program that can list what it was given.
            fs::copy_file("/bin/sh", staged);
            arguments = {"-c", listing_into(record)};
        }
        fs::permissions(staged, fs::perms::owner_all);
        auto identity = platform::own_file_identity(staged);
        ASSERT_TRUE(identity.ok()) << identity.error();

        const Status started = platform::start_detached_own_file(staged, identity.value(), arguments);
        ASSERT_TRUE(started.ok()) << started.error();
        const std::set<std::string> expected =
            c.script ? std::set<std::string>{staged.string()} : std::set<std::string>{};
        EXPECT_EQ(targets(descriptors_above_stderr(record)), expected);
    }
}

// The change-log address comes from the release service: only a web
// address reaches the opener, which would hand any other scheme to
// whatever program claims it.
TEST_F(StartedPrograms, OnlyWebAddressesReachTheBrowserOpener) {
    const fs::path record = root_ / "opened";
    const fs::path bin = root_ / "bin";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    scratch_.set_env("PATH", bin.string() + ":/usr/bin:/bin");

    for (const char* refused : {"file:///etc/passwd", "ostrel-custom:run", "javascript:alert(1)", "ftp://example.org/",
                                "http:example.org", "https://", "-https://example.org", "//example.org/changes", ""}) {
        const Status opened = platform::open_in_browser(refused);
        ASSERT_FALSE(opened.ok()) << refused;
        EXPECT_EQ(opened.error(), "not a web address: " + std::string(refused));
    }
    for (const char* accepted : {"https://example.org/changes", "HTTP://example.org/", "Https://example.org/?a=b"}) {
        const std::string lines_before = read_file(record);
        ASSERT_TRUE(platform::open_in_browser(accepted).ok()) << accepted;
        for (int i = 0; i < 500 && read_file(record) == lines_before; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(read_file(record), lines_before + accepted + "\n");
    }
}

}  // namespace
}  // namespace ostrel
