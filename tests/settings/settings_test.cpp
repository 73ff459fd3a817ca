// settings.json: reading with defaults and the warning, the exact pretty
// layout of the writer, and save_config's place in the data folder.

#include "settings/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <string>

#include "paths/paths.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/scratch.h"
#include "support/stderr_capture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ostrel::test::read_file;
using ostrel::test::write_file;

// Each test gets its own folder, also set as XDG_DATA_HOME so that the data
// folder lies inside it.
class SettingsTest : public testing::Test {
protected:
    // With XDG_DATA_HOME set to root_, save_config and settings_path resolve to
    // root_/OstrelLauncher/settings.json.
    void SetUp() override {
        scratch_ = std::make_unique<ostrel::test::ScratchFolder>("ostrel-settings-test");
        root_ = scratch_->path();
        scratch_->set_env("XDG_DATA_HOME", root_.string());
    }
    void TearDown() override { scratch_.reset(); }

    // load_config on a file with these bytes; `warning` receives stderr.
    Config load_text(std::string_view bytes, std::string* warning = nullptr) {
        // Always the same path; the expected warnings in the parse-failure test quote it.
        const fs::path path = root_ / "settings.json";
        write_file(path, std::string(bytes));
        // The capture starts after the write and before the load, so only load_config's stderr is
        // captured.
        ostrel::test::StderrCapture capture;
        Config config = load_config(path);
        std::string captured = capture.take();
        // stderr is taken even when no pointer is passed, so the warning never reaches the test
        // log.
        if (warning != nullptr) *warning = captured;
        return config;
    }

    std::unique_ptr<ostrel::test::ScratchFolder> scratch_;
    fs::path root_;
};

// A default config plus a pending record with a short hash, used throughout as a value that
// differs from Config{}.
Config with_pending() {
    Config config;
    config.pending_launcher_update = PendingLauncherUpdate{"2.2.0", "/tmp/stage/ostrel-launcher", "ab12"};
    return config;
}

// The writer's exact output for Config{}: two-space indent, null for each unset optional,
// auto_update true, and no trailing newline.
constexpr std::string_view kDefaultsText =
    "{\n"
    "  \"api_base_url\": \"https://releases.ostrel.org\",\n"
    "  \"installed_version\": null,\n"
    "  \"installed_path\": null,\n"
    "  \"last_checked\": null,\n"
    "  \"pending_launcher_update\": null,\n"
    "  \"auto_update\": true\n"
    "}";

TEST_F(SettingsTest, DefaultsAreWrittenAsEightLines) {
    const fs::path path = root_ / "settings.json";
    ASSERT_TRUE(write_config(Config{}, path).ok());
    EXPECT_EQ(read_file(path), kDefaultsText);
}

TEST_F(SettingsTest, APendingRecordGivesTwelveLines) {
    Config config = with_pending();
    // The backslashes in this path must appear doubled in the file.
    config.pending_launcher_update->staged_path = "C:\\Users\\U\\AppData\\Local\\Temp\\stage\\launcher.exe";
    const fs::path path = root_ / "settings.json";
    ASSERT_TRUE(write_config(config, path).ok());
    // The pending object opens on the key's line, its three fields use four spaces, and it closes
    // with "},": four more lines than the eight of the defaults.
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"api_base_url\": \"https://releases.ostrel.org\",\n"
              "  \"installed_version\": null,\n"
              "  \"installed_path\": null,\n"
              "  \"last_checked\": null,\n"
              "  \"pending_launcher_update\": {\n"
              "    \"version\": \"2.2.0\",\n"
              "    \"staged_path\": \"C:\\\\Users\\\\U\\\\AppData\\\\Local\\\\Temp\\\\stage\\\\launcher.exe\",\n"
              "    \"sha256\": \"ab12\"\n"
              "  },\n"
              "  \"auto_update\": true\n"
              "}");
    EXPECT_EQ(load_config(path), config);
}

TEST_F(SettingsTest, EveryFieldRoundTrips) {
    Config config = with_pending();
    // An empty string is written and read back as "", not as absent.
    config.api_base_url = "";
    config.installed_version = "1.0.0-beta \"quoted\"";
    config.installed_path = "C:\\Users\\U\\AppData\\Roaming\\OstrelLauncher\\instances\\snapshot";
    config.last_checked = "2026-03-07T09:05:02Z";
    config.auto_update = false;
    const fs::path path = root_ / "settings.json";
    ASSERT_TRUE(write_config(config, path).ok());
    std::string warning;
    EXPECT_EQ(load_text(read_file(path), &warning), config);
    EXPECT_EQ(warning, "");
    // Checks the raw file text, where each backslash of the path is doubled.
    EXPECT_NE(read_file(path).find("\\\\AppData\\\\Roaming\\\\"), std::string::npos);
}

TEST_F(SettingsTest, StringsAreEscapedOnlyWhereNeeded) {
    Config config;
    // The s suffix keeps the embedded \0 inside the string instead of ending the literal there.
    config.api_base_url = "q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xC3\xA9\xF0\x9F\x98\x80 \0"s;
    const fs::path path = root_ / "settings.json";
    ASSERT_TRUE(write_config(config, path).ok());
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\"api_base_url\": \"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / "
                        "\xC3\xA9\xF0\x9F\x98\x80 \\u0000\",\n"),
              std::string::npos)
        << text;
    // The NUL and control bytes survive the round trip.
    EXPECT_EQ(load_config(path), config);
}

TEST_F(SettingsTest, WritingCreatesMissingParentFolders) {
    const fs::path path = root_ / "a" / "b" / "c" / "settings.json";
    ASSERT_TRUE(write_config(Config{}, path).ok());
    EXPECT_EQ(read_file(path), kDefaultsText);
}

TEST_F(SettingsTest, WritingReplacesTheWholeFile) {
    const fs::path path = root_ / "settings.json";
    // 4096 bytes is longer than the new text, so any leftover x's would show the file had not been
    // truncated.
    write_file(path, std::string(4096, 'x'));
    ASSERT_TRUE(write_config(Config{}, path).ok());
    EXPECT_EQ(read_file(path), kDefaultsText);
}

TEST_F(SettingsTest, APathThatIsNotUtf8CannotBeWritten) {
    const fs::path path = root_ / "new-folder" / "settings.json";
    Config installed;
    // The bytes 0xFF 0xFE cannot occur in UTF-8.
    installed.installed_path = fs::path("/home/u/\xFF\xFE");
    Status status = write_config(installed, path);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(fs::is_directory(root_ / "new-folder"));  // step one already ran
    // The folder was created, but no file was written to it.
    EXPECT_FALSE(fs::exists(path));

    // An existing file stays as it was.
    write_file(path, "{\"auto_update\":false}");
    // This time the invalid path is inside the pending record; the existing file must stay byte
    // for byte, so the check runs before anything is written.
    Config staged = with_pending();
    // 0xC3 starts a two-byte sequence, and '(' is not a continuation byte.
    staged.pending_launcher_update->staged_path = fs::path("/tmp/\xC3(");
    status = write_config(staged, path);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(path), "{\"auto_update\":false}");
}

TEST_F(SettingsTest, WriteFailuresAreTheSystemsErrors) {
    // The target is a folder.
    fs::create_directories(root_ / "settings.json");
    Status status = write_config(Config{}, root_ / "settings.json");
    ASSERT_FALSE(status.ok());
    // The error is the platform's text for EISDIR, not a message of the settings code.
    EXPECT_EQ(status.error(), platform::system_error_text(EISDIR));

    // A parent folder that is a file cannot be created.
    write_file(root_ / "plain-file", "x");
    // The folder "sub" cannot be created under a plain file; the error keeps the OS format with
    // "(os error N)".
    status = write_config(Config{}, root_ / "plain-file" / "sub" / "settings.json");
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("(os error "), std::string::npos) << status.error();
    EXPECT_EQ(read_file(root_ / "plain-file"), "x");
}

// A set gives a sorted name list that compares without regard to directory order.
std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A save that dies or fails half-way through its write (here: at the file
// size limit, 64 bytes into the new text) must not cost the settings that
// were there: a crash used to leave a truncated file, and the next start
// forgot the installed version and the service URL.
TEST_F(SettingsTest, ASaveCutShortLeavesTheOldFile) {
    const fs::path path = root_ / "settings.json";
    Config old_settings;
    old_settings.api_base_url = "https://mirror.example";
    old_settings.installed_version = "2026-01-01";
    ASSERT_TRUE(write_config(old_settings, path).ok());
    // The old file's exact bytes, to compare after each cut-short save.
    const std::string old_bytes = read_file(path);
    Config new_settings = with_pending();
    new_settings.installed_version = "2026-02-02";

    const struct {
        const char* name;
        bool crash;  // killed by the limit's signal, or told of it by the write
    } cases[] = {{"killed during the write", true}, {"the write fails", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A save killed half-way may leave its unfinished new file; the next
        // case starts without it.
        for (const std::string& name : entries_of(root_)) {
            if (name != "settings.json") fs::remove_all(root_ / name);
        }
        // Runs in the death-test child. The 64-byte RLIMIT_FSIZE stops the write part way; SIGXFSZ
        // at its default kills the child, while ignoring it makes the write fail with EFBIG.
        const auto save_at_the_limit = [&] {
            const rlimit limit{64, 64};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, c.crash ? SIG_DFL : SIG_IGN);
            const Status status = write_config(new_settings, path);
            // _Exit skips destructors and atexit handlers in the child; exit code 0 only when the
            // save reported exactly EFBIG.
            std::_Exit(!status.ok() && status.error() == platform::system_error_text(EFBIG) ? 0 : 1);
        };
        if (c.crash) {
            EXPECT_EXIT(save_at_the_limit(), testing::KilledBySignal(SIGXFSZ), "");
        } else {
            EXPECT_EXIT(save_at_the_limit(), testing::ExitedWithCode(0), "");
            EXPECT_EQ(entries_of(root_), std::set<std::string>{"settings.json"}) << "the new file is removed";
        }
        // In both cases the target keeps its old bytes, so the new text was written to a separate
        // file.
        EXPECT_EQ(read_file(path), old_bytes);
        EXPECT_EQ(load_config(path), old_settings);
    }
}

TEST_F(SettingsTest, AFailedReplacementLeavesNothingBehind) {
    // A folder with content at the settings path: the new text cannot be put
    // in its place.
    const fs::path path = root_ / "settings.json";
    // A non-empty folder at the settings path; its content must survive.
    fs::create_directories(path);
    write_file(path / "inside", "kept");
    const Status status = write_config(with_pending(), path);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), platform::system_error_text(EISDIR));
    // No unfinished new file is left beside it.
    EXPECT_EQ(entries_of(root_), std::set<std::string>{"settings.json"});
    EXPECT_EQ(read_file(path / "inside"), "kept");
}

TEST_F(SettingsTest, ASaveKeepsTheFilesModeAndItsLink) {
    // A settings file the user keeps elsewhere and links to stays linked, and
    // one made private stays private.
    const fs::path kept = root_ / "kept" / "settings.json";
    const fs::path path = root_ / "settings.json";
    fs::create_directories(kept.parent_path());
    write_file(kept, "{}");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    // settings.json is a symlink to the file in kept/.
    fs::create_symlink(kept, path);

    ASSERT_TRUE(write_config(with_pending(), path).ok());
    // The link itself survives, so the save writes to the file it points at instead of replacing
    // the link.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(load_config(kept), with_pending());
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // No unfinished file is left in kept/, where the new file is made.
    EXPECT_EQ(entries_of(kept.parent_path()), std::set<std::string>{"settings.json"});
}

// A save killed between making its new file and renaming it leaves that
// file; the next save removes what is old enough to be no running save's.
TEST_F(SettingsTest, ASaveRemovesTheUnfinishedFilesOfKilledSaves) {
    const fs::path path = root_ / "settings.json";
    const fs::path killed = root_ / ".settings.json.5f3a9c0001";
    const fs::path under_way = root_ / ".settings.json.5f3a9c0002";
    write_file(killed, "{\"api_base_url\": ");
    // Backdated two minutes; under_way keeps a fresh modification time.
    fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    write_file(under_way, "{\"api_base_url\": ");
    ASSERT_TRUE(write_config(with_pending(), path).ok());
    // Only the old file is removed; the fresh one may belong to a save still running.
    EXPECT_EQ(entries_of(root_), (std::set<std::string>{"settings.json", under_way.filename().string()}));
}

// The low mode bits have the same values in fs::perms.
fs::perms perms_of(mode_t mode) { return static_cast<fs::perms>(mode); }

// Whoever else may write settings.json chooses the service the launcher
// installs from and runs: a save takes group and others' write permission
// away, and keeps the rest of the mode.
TEST_F(SettingsTest, ASavedFileIsNeverWritableByOthers) {
    const fs::path path = root_ / "settings.json";
    // Each case gives the file's mode before the save (if any), the umask during it, and the mode
    // expected after. 0666 loses group and others' write and becomes 0644. A first save under
    // umask 0 or 002 still gives 0644, and under 077 the umask's stricter 0600.
    const struct {
        const char* name;
        std::optional<mode_t> before;  // nothing: a first save
        mode_t umask;
        mode_t after;
    } cases[] = {
        {"a file planted 0666", 0666, 022, 0644},
        {"group-writable", 0660, 022, 0640},
        {"owner-only stays", 0600, 022, 0600},
        {"read-only for others stays", 0644, 022, 0644},
        {"a first save under umask 0", std::nullopt, 0, 0644},
        {"a first save under umask 002", std::nullopt, 002, 0644},
        {"a first save under umask 077", std::nullopt, 077, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file, so the cases with no mode are real first saves.
        fs::remove(path);
        if (c.before) {
            write_file(path, "{}");
            fs::permissions(path, perms_of(*c.before));
        }
        // The umask is process-wide, so it is restored right after the save, before any ASSERT can
        // return early.
        const mode_t old_umask = ::umask(c.umask);
        const Status status = write_config(with_pending(), path);
        ::umask(old_umask);
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(fs::status(path).permissions(), perms_of(c.after));
        EXPECT_EQ(load_config(path), with_pending());
    }
}

// Under umask 0277 a first save made the file read-only to its own user
// (0400); the next save must still find it whole and writable.
TEST_F(SettingsTest, ASaveUnderAUmaskWithoutOwnerWriteStaysWritable) {
    const fs::path path = root_ / "settings.json";
    const Config first = with_pending();
    const Config second = [] {
        Config config = with_pending();
        config.auto_update = false;
        return config;
    }();
    // The second save overwrites the file the first left; both must end at 0600, so owner write is
    // added despite the umask.
    for (const Config* config : {&first, &second}) {
        const mode_t old_umask = ::umask(0277);
        const Status status = write_config(*config, path);
        ::umask(old_umask);
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(fs::status(path).permissions(), perms_of(0600));
        EXPECT_EQ(load_config(path), *config);
    }
}

// The data folder that a first save makes is the user's alone, whatever the
// umask: under umask 002 (a group per user) it would otherwise be 0775, and
// every later start would refuse it.
TEST_F(SettingsTest, AFirstSaveMakesEveryMissingFolderForTheUserAlone) {
    // Four folders are missing: home, .local, share and OstrelLauncher.
    const fs::path share = root_ / "home" / ".local" / "share";
    const fs::path path = share / "OstrelLauncher" / "settings.json";
    for (const mode_t umask : {mode_t{002}, mode_t{0}}) {
        SCOPED_TRACE(umask);
        // Each umask starts with no folders, so all four are created anew.
        test::remove_tree(root_ / "home");
        const mode_t old_umask = ::umask(umask);
        const Status status = write_config(with_pending(), path);
        ::umask(old_umask);
        ASSERT_TRUE(status.ok()) << status.error();
        // Every created folder, not only the innermost, must be 0700.
        for (const fs::path& folder : {root_ / "home", root_ / "home" / ".local", share, share / "OstrelLauncher"}) {
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
        }
        // The file gets 0644 even under umask 0.
        EXPECT_EQ(fs::status(path).permissions(), perms_of(0644));
    }
}

// Runs `save` in a child process as the second local user and expects it to
// give `expected` ("ok" for success); the file system is changed for real.
void expect_as_other_user(const std::function<Status()>& save, const std::string& expected) {
    // Switching user in the death-test child leaves this test process unchanged. Exit 2 means the
    // switch failed, and 1 a different result, whose text goes to stderr. The "" matcher accepts
    // any stderr, so that text appears only in the log.
    const auto as_other_user = [&] {
        if (!test::become_user(test::kOtherUid)) {
            std::fprintf(stderr, "cannot become the other user\n");
            std::_Exit(2);
        }
        const Status status = save();
        const std::string got = status.ok() ? "ok" : status.error();
        if (got != expected) std::fprintf(stderr, "got: %s\n", got.c_str());
        std::_Exit(got == expected ? 0 : 1);
    };
    EXPECT_EXIT(as_other_user(), testing::ExitedWithCode(0), "") << "expected: " << expected;
}

// A data folder that takes no new entries (read-only for the user) but a
// settings file that the user may write: the save cannot make its new file
// beside it and used to give up, so the installed version was never recorded
// and every start installed again. The file is then written in place.
TEST_F(SettingsTest, AReadOnlyDataFolderStillSavesAWritableFile) {
    // Acting as the second user needs root.
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as the second local user";
    const fs::path folder = root_ / "read-only";
    const fs::path path = folder / "settings.json";
    const uid_t user = test::kOtherUid;
    const struct {
        // A file others may write is saved in place and still loses that permission (0666 to
        // 0644). A read-only file or no file gives EACCES.
        const char* name;
        std::optional<mode_t> file;  // nothing: no settings file yet
        std::string expected;
        mode_t after;
    } cases[] = {
        {"a writable file", 0644, "ok", 0644},
        {"a file others may write", 0666, "ok", 0644},
        {"a read-only file", 0444, platform::system_error_text(EACCES), 0444},
        {"no file to write", std::nullopt, platform::system_error_text(EACCES), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.file) {
            write_file(path, "{\"api_base_url\": \"https://old.example\"}");
            // The other user owns the file, so its own mode decides whether it may be written.
            ASSERT_EQ(::chown(path.c_str(), user, user), 0);
            fs::permissions(path, perms_of(*c.file));
        }
        ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
        // 0555 on a folder the other user owns: it may read it but may not add entries.
        fs::permissions(folder, perms_of(0555));

        expect_as_other_user([&] { return write_config(with_pending(), path); }, c.expected);

        if (!c.file) {
            EXPECT_TRUE(entries_of(folder).empty());
            continue;
        }
        EXPECT_EQ(entries_of(folder), std::set<std::string>{"settings.json"});
        EXPECT_EQ(fs::status(path).permissions(), perms_of(c.after));
        if (c.expected == "ok") {
            // In-place writing still produces the writer's exact text.
            EXPECT_EQ(read_file(path), config_to_text(with_pending()).value());
        } else {
            EXPECT_EQ(read_file(path), "{\"api_base_url\": \"https://old.example\"}");
        }
    }
}

TEST_F(SettingsTest, SaveConfigWritesIntoTheDataFolder) {
    Config config;
    config.installed_version = "3.1";
    ASSERT_TRUE(save_config(config).ok());
    // The data folder is XDG_DATA_HOME/OstrelLauncher.
    const fs::path expected = root_ / "OstrelLauncher" / "settings.json";
    ASSERT_EQ(settings_path(), expected);
    EXPECT_EQ(load_config(expected), config);

    // The path is computed anew on every call.
    const fs::path other = root_ / "elsewhere";
    // Changed without the scratch helper; the next save must follow the new value.
    setenv("XDG_DATA_HOME", other.c_str(), 1);
    ASSERT_TRUE(save_config(Config{}).ok());
    EXPECT_EQ(read_file(other / "OstrelLauncher" / "settings.json"), kDefaultsText);
}

TEST_F(SettingsTest, UnreadableFilesGiveTheDefaultsSilently) {
    const fs::path missing = root_ / "missing" / "settings.json";
    test::StderrCapture captured_stderr;
    EXPECT_EQ(load_config(missing), Config{});
    EXPECT_EQ(load_config(root_), Config{});  // a folder
    EXPECT_EQ(captured_stderr.take(), "");
    // Loading never creates the file or its missing folder.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(root_ / "missing"));

    std::string warning;
    // Invalid UTF-8 also gives the defaults with no warning, unlike a syntax error.
    EXPECT_EQ(load_text("{\"api_base_url\":\"\xFF\"}", &warning), Config{});  // not UTF-8
    EXPECT_EQ(warning, "");
    // A lone lead byte with nothing after it.
    EXPECT_EQ(load_text("\xC3", &warning), Config{});
    EXPECT_EQ(warning, "");
}

// No real record comes near the bound: a larger file is no settings file
// and is read like one that cannot be read, without a warning.
TEST_F(SettingsTest, AFileBeyondTheBoundIsReadAsUnreadable) {
    const std::string record = "{\"auto_update\": false}";
    Config auto_off;
    auto_off.auto_update = false;
    const struct {
        const char* what;
        std::size_t size;
        Config expected;
    } cases[] = {
        {"at the bound", kMaxSettingsFileBytes, auto_off},
        {"one byte beyond it", kMaxSettingsFileBytes + 1, Config{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string warning;
        // The record is padded with trailing spaces to exactly c.size bytes: at the bound it is
        // parsed, and one byte more gives the defaults.
        EXPECT_EQ(load_text(record + std::string(c.size - record.size(), ' '), &warning), c.expected);
        EXPECT_EQ(warning, "");
    }
}

// A file of gigabytes used to be read whole into memory, and ended the
// launcher when that memory was not to be had; only the bound is read.
TEST_F(SettingsTest, AHugeFileIsNeverReadWhole) {
    const fs::path path = root_ / "settings.json";
    write_file(path, "{\"auto_update\": false}");
    // 3 << 30 is 3 GiB.
    fs::resize_file(path, 3ull << 30);  // sparse: takes no room on the disk
    test::StderrCapture captured_stderr;
    EXPECT_EQ(load_config(path), Config{});
    EXPECT_EQ(captured_stderr.take(), "");
}

// Only a regular file is read; anything else gives the defaults at once. A
// FIFO used to hold the start for as long as nobody wrote to it.
TEST_F(SettingsTest, OnlyRegularFilesAreRead) {
    const fs::path path = root_ / "OstrelLauncher" / "settings.json";
    const fs::path elsewhere = root_ / "elsewhere";
    Config auto_off;
    auto_off.auto_update = false;
    const struct {
        const char* name;
        std::function<void()> make;
        Config expected;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, Config{}},
        {"a folder", [&] { fs::create_directory(path); }, Config{}},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(mkfifo(elsewhere.c_str(), 0600), 0);
             fs::create_symlink(elsewhere, path);
         },
         Config{}},
        {"a link to a file, which is followed",
         [&] {
             write_file(elsewhere, "{\"auto_update\": false}");
             fs::create_symlink(elsewhere, path);
         },
         auto_off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder and no `elsewhere`.
        fs::remove_all(path.parent_path());
        fs::remove_all(elsewhere);
        fs::create_directories(path.parent_path());
        c.make();
        test::StderrCapture captured_stderr;
        // The load runs on another thread so a reader blocked in open cannot hang the test past 5
        // seconds.
        auto loaded = std::async(std::launch::async, [&] { return load_config(path); });
        if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let a reader stuck in its open go, so that the test can end.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "load_config is still waiting after 5 seconds";
        }
        // get waits for the load to finish, whether it finished in time or was released above.
        EXPECT_EQ(loaded.get(), c.expected);
        EXPECT_EQ(captured_stderr.take(), "");
    }
}

struct GoodCase {
    const char* name;
    std::string_view text;
    Config expected;
};

// An object with unknown keys, even the same one twice, is accepted. An array is read by position:
// base URL, installed version, installed path, last check, pending record (itself an array of
// three), auto_update. A shorter array leaves the remaining fields at their defaults.
TEST_F(SettingsTest, WellFormedFilesAreRead) {
    Config auto_off;
    auto_off.auto_update = false;
    Config versioned;
    versioned.installed_version = "";
    Config url_only;
    url_only.api_base_url = "https://mirror.example";
    Config full = with_pending();
    full.api_base_url = "http://localhost:8080";
    full.installed_version = "1.2";
    full.installed_path = "/opt/snap";
    full.last_checked = "2026-03-07T09:05:02Z";
    full.auto_update = false;

    // Each text must load without any warning.
    const GoodCase cases[] = {
        {"empty object", "{}", Config{}},
        {"auto_update alone", "{\"auto_update\": false}", auto_off},
        {"other letter case is unknown", "{\"API_BASE_URL\": \"x\", \"Auto_Update\": false}", Config{}},
        {"null is absent", "{\"installed_version\": null, \"installed_path\": null, \"last_checked\": null, "
                           "\"pending_launcher_update\": null}", Config{}},
        {"empty string is present", "{\"installed_version\": \"\"}", versioned},
        {"escaped key", "{\"auto\\u005fupdate\": false}", auto_off},
        {"unknown keys of every kind", "{\"x\": 1.5e3, \"y\": [true, {\"z\": null}], \"x\": \"again\", "
                                       "\"auto_update\": false, \"w\": {}}", auto_off},
        {"white space around", " \t\r\n{\"auto_update\":false}\n\n ", auto_off},
        {"empty array", "[]", Config{}},
        {"array with the base URL", "[\"https://mirror.example\"]", url_only},
        {"array of nulls", "[\"https://mirror.example\", null, null, null, null]", url_only},
        {"full array, pending as array",
         "[\"http://localhost:8080\", \"1.2\", \"/opt/snap\", \"2026-03-07T09:05:02Z\", "
         "[\"2.2.0\", \"/tmp/stage/ostrel-launcher\", \"ab12\"], false]", full},
        {"full object, keys in any order",
         "{\"auto_update\": false, \"pending_launcher_update\": {\"sha256\": \"ab12\", \"extra\": 0, "
         "\"staged_path\": \"/tmp/stage/ostrel-launcher\", \"version\": \"2.2.0\"}, \"last_checked\": "
         "\"2026-03-07T09:05:02Z\", \"installed_path\": \"/opt/snap\", \"installed_version\": \"1.2\", "
         "\"api_base_url\": \"http://localhost:8080\"}", full},
    };
    for (const GoodCase& c : cases) {
        std::string warning;
        EXPECT_EQ(load_text(c.text, &warning), c.expected) << c.name;
        EXPECT_EQ(warning, "") << c.name;
    }
}

struct BadCase {
    std::string_view text;
    std::string_view error;
};

// Line numbers start at 1, and a column counts the characters read on that line. In "{} {}" the
// fourth character starts the trailing value, and the empty text stops at column 0. A leading BOM
// is not accepted.
TEST_F(SettingsTest, EveryParseFailureGivesTheDefaultsAndOneWarning) {
    const BadCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t ", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"null", "invalid type: null, expected struct Config at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct Config at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected struct Config at line 1 column 4"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"{\"auto_update\":true,\"auto_update\":false}", "duplicate field `auto_update` at line 1 column 33"},
        {"{\"installed_version\":null,\"installed_version\":\"1\"}",
         "duplicate field `installed_version` at line 1 column 45"},
        {"{\"pending_launcher_update\":{\"version\":\"1\",\"staged_path\":\"p\"}}",
         "missing field `sha256` at line 1 column 60"},
        {"{\"pending_launcher_update\":{}}", "missing field `version` at line 1 column 29"},
        {"{\"pending_launcher_update\":{\"version\":\"1\",\"version\":\"2\"}}",
         "duplicate field `version` at line 1 column 51"},
        {"{\"pending_launcher_update\":{\"version\":null,\"staged_path\":\"p\",\"sha256\":\"h\"}}",
         "invalid type: null, expected a string at line 1 column 42"},
        {"{\"pending_launcher_update\":{\"version\":\"1\",\"staged_path\":5,\"sha256\":\"h\"}}",
         "invalid type: integer `5`, expected path string at line 1 column 57"},
        {"{\"pending_launcher_update\":[\"1\",\"p\"]}",
         "invalid length 2, expected struct PendingLauncherUpdate with 3 elements at line 1 column 36"},
        {"{\"pending_launcher_update\":[\"1\",\"p\",\"h\",\"x\"]}", "trailing characters at line 1 column 41"},
        {"{\"pending_launcher_update\":\"x\"}",
         "invalid type: string \"x\", expected struct PendingLauncherUpdate at line 1 column 30"},
        {"{\"auto_update\":null}", "invalid type: null, expected a boolean at line 1 column 19"},
        {"{\"auto_update\":\"true\"}", "invalid type: string \"true\", expected a boolean at line 1 column 21"},
        {"{\"auto_update\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
        {"{\"auto_update\":tru}", "expected ident at line 1 column 19"},
        {"{\"api_base_url\":null}", "invalid type: null, expected a string at line 1 column 20"},
        {"{\"installed_version\":5}", "invalid type: integer `5`, expected a string at line 1 column 22"},
        {"{\"installed_path\":5}", "invalid type: integer `5`, expected path string at line 1 column 19"},
        {"{\"last_checked\":[]}", "invalid type: sequence, expected a string at line 1 column 16"},
        {"{\"api_base_url\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
        {"{\"auto_update\":true,}", "trailing comma at line 1 column 21"},
        {"{\"auto_update\":true", "EOF while parsing an object at line 1 column 19"},
        {"{\"x\":[1,}", "expected value at line 1 column 9"},
        {"{\"x\":01}", "invalid number at line 1 column 7"},
        {"{\"x\":\"\\q\"}", "invalid escape at line 1 column 8"},
        {"{auto_update:false}", "key must be a string at line 1 column 2"},
        {"{\"auto_update\"=false}", "expected `:` at line 1 column 15"},
        {"{\n  \"auto_update\": 3\n}", "invalid type: integer `3`, expected a boolean at line 2 column 18"},
        {"[null]", "invalid type: null, expected a string at line 1 column 5"},
        {"[\"u\",null,null,null,null,true,1]", "trailing characters at line 1 column 31"},
        {"[\"u\",null,null,null,null,true,]", "trailing comma at line 1 column 31"},
        {"[\"u\" \"v\"]", "expected `,` or `]` at line 1 column 6"},
    };
    for (const BadCase& c : cases) {
        std::string warning;
        EXPECT_EQ(load_text(c.text, &warning), Config{}) << c.text;
        // The warning always names the file and the parser's error, ends with "using defaults" and
        // a newline, and is printed once.
        EXPECT_EQ(warning, "Warning: Failed to parse config at " + (root_ / "settings.json").string() + ": " +
                               std::string(c.error) + ", using defaults\n")
            << c.text;
    }
}

TEST_F(SettingsTest, ABrokenFileLosesEvenThePendingRecord) {
    const fs::path path = root_ / "settings.json";
    ASSERT_TRUE(write_config(with_pending(), path).ok());
    std::string text = read_file(path);
    text.pop_back();  // the closing brace
    std::string warning;
    // The pending record is lost along with every other field.
    EXPECT_EQ(load_text(text, &warning), Config{});
    EXPECT_NE(warning.find("EOF while parsing an object at line 12 column 0"), std::string::npos) << warning;
}

TEST(SettingsParse, IsAPureFunctionOfTheText) {
    // parse_config works on text alone, with no file and no warning.
    Result<Config> parsed = parse_config("{\"auto_update\": false}");
    ASSERT_TRUE(parsed.ok());
    EXPECT_FALSE(parsed.value().auto_update);
    Result<Config> failed = parse_config("[1]");
    ASSERT_FALSE(failed.ok());
    // The first array element must be the base URL, so the integer at column 2 is rejected.
    EXPECT_EQ(failed.error(), "invalid type: integer `1`, expected a string at line 1 column 2");

    // config_to_text gives the same bytes write_config puts in the file, and parsing them gives
    // Config{} back.
    Result<std::string> text = config_to_text(Config{});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), kDefaultsText);
    Result<Config> back = parse_config(text.value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), Config{});
}

// What was saved is what a later start reads, whatever becomes of the
// settings held in memory after the save.
TEST_F(SettingsTest, ASavedConfigIsReadBackAsItWasWhenSaved) {
    Config original = with_pending();
    original.installed_path = "/opt/a";
    const Config copy = original;
    ASSERT_TRUE(save_config(original).ok());
    // Changing or clearing the in-memory config after the save must not alter what is read back.
    original.pending_launcher_update->version = "changed";
    original.installed_path->append("b");
    original.pending_launcher_update.reset();

    const Config loaded = load_config(settings_path());
    EXPECT_EQ(loaded, copy);
    ASSERT_TRUE(loaded.pending_launcher_update.has_value());
    EXPECT_EQ(loaded.pending_launcher_update->version, "2.2.0");
    ASSERT_TRUE(loaded.installed_path.has_value());
    EXPECT_EQ(*loaded.installed_path, fs::path("/opt/a"));
}

}  // namespace
}  // namespace ostrel
