// The start-up removal of what killed runs left: unfinished settings saves,
// write probes and unfinished copies beside the launcher, snapshot archives
// in the temporary folder, and unfinished swap records and backups set aside
// in the instances folder. Only the program's own names, only the user's
// own regular files (and folders set aside), and only once no running
// launcher can be at work on them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "main/launcher_main.h"
#include "platform/file_lock.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/scratch.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Place { data, temp, launcher, instances };

enum class Kind {
    old_file,    // the user's own regular file, last written two minutes ago
    fresh_file,  // the same, written just now
    old_link,    // a link to an old file of the user's own elsewhere
    old_folder,  // a folder with a file in it
};

class Leftovers : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-leftovers");
        root_ = scratch_->path();
        for (const fs::path& folder :
             {data_folder(), instances_folder(), temp_folder(), launcher_folder(), root_ / "elsewhere"}) {
            fs::create_directories(folder);
        }
        scratch_->set_env("XDG_DATA_HOME", (root_ / "data").string());
        write(launcher(), "the launcher", true);
        write(settings_file(), "{}", true);
    }
    void TearDown() override { scratch_.reset(); }

    fs::path data_folder() const { return root_ / "data" / "OstrelLauncher"; }
    fs::path settings_file() const { return data_folder() / "settings.json"; }
    fs::path instances_folder() const { return data_folder() / "instances"; }
    fs::path temp_folder() const { return root_ / "tmp"; }
    fs::path launcher_folder() const { return root_ / "bin"; }
    fs::path launcher() const { return launcher_folder() / "ostrel-launcher"; }
    LeftoverPlaces places() const { return {settings_file(), {temp_folder()}, launcher(), instances_folder()}; }

    fs::path folder_of(Place place) const {
        switch (place) {
            case Place::data: return data_folder();
            case Place::temp: return temp_folder();
            case Place::instances: return instances_folder();
            default: return launcher_folder();
        }
    }

    static void age(const fs::path& path) { fs::last_write_time(path, fs::file_time_type::clock::now() - 2min); }

    static void write(const fs::path& path, const std::string& text, bool old) {
        test::write_file(path, text);
        if (old) age(path);
    }

    void make(const fs::path& path, Kind kind) {
        switch (kind) {
            case Kind::old_file: write(path, "left", true); break;
            case Kind::fresh_file: write(path, "left", false); break;
            case Kind::old_link: {
                const fs::path target = root_ / "elsewhere" / path.filename();
                write(target, "named by a link", true);
                fs::create_symlink(target, path);
                break;
            }
            case Kind::old_folder:
                fs::create_directories(path);
                write(path / "inside", "kept", true);
                age(path);
                break;
        }
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

TEST_F(Leftovers, OnlyTheProgramsOwnNamesOfStaleFilesGo) {
    const struct {
        Place place;
        const char* name;
        Kind kind;
        bool stays;
    } cases[] = {
        // A settings save killed between its create and its rename.
        {Place::data, ".settings.json.5f3a9c0001", Kind::old_file, false},
        {Place::data, ".settings.json.1a2b3c4d5e6f7a8b0002", Kind::old_file, false},
        {Place::data, ".settings.json.5f3a9c0003", Kind::fresh_file, true},  // a save under way
        {Place::data, ".settings.json.5f3a9c0004", Kind::old_link, true},
        {Place::data, ".settings.json.5f3a9c0005", Kind::old_folder, true},
        {Place::data, ".settings.json.", Kind::old_file, true},
        {Place::data, ".settings.json.0006", Kind::old_file, true},  // too short for the random part
        {Place::data, ".settings.json.5F3A9C0007", Kind::old_file, true},
        {Place::data, ".settings.json.5f3a9c0008.bak", Kind::old_file, true},
        {Place::data, "settings.json.5f3a9c0009", Kind::old_file, true},
        {Place::data, ".settings.jso.5f3a9c000a", Kind::old_file, true},
        // The snapshot archive. One written to just now may be the download
        // of a launcher on another data folder that does not hold it yet.
        {Place::temp, "ostrel-snapshot-6.0.0-(snapshot-41).zip", Kind::old_file, false},
        {Place::temp, "ostrel-snapshot-2026-03-01.zip", Kind::fresh_file, true},
        {Place::temp, "ostrel-snapshot-.zip", Kind::old_file, false},
        {Place::temp, "ostrel-snapshot-3.zip", Kind::old_link, true},
        {Place::temp, "ostrel-snapshot-4.zip", Kind::old_folder, true},
        {Place::temp, "ostrel-snapshot-5.zip.part", Kind::old_file, true},
        {Place::temp, "ostrel-snapshot-6.ZIP", Kind::old_file, true},
        {Place::temp, "ostrel-snapshot.zip", Kind::old_file, true},
        {Place::temp, "my-ostrel-snapshot-7.zip", Kind::old_file, true},
        {Place::temp, "ostrel-launcher-update-2.2.0-1234", Kind::old_folder, true},  // staging folders stay
        {Place::temp, ".settings.json.5f3a9c0001", Kind::old_file, true},            // not beside the settings
        {Place::temp, "ostrel-launcher-writetest-1234", Kind::old_file, true},       // not beside the launcher
        // The self-update's write probe and cross-device copy.
        {Place::launcher, "ostrel-launcher-writetest-1234", Kind::old_file, false},
        {Place::launcher, "ostrel-launcher-writetest-1235", Kind::fresh_file, true},
        {Place::launcher, "ostrel-launcher-writetest-1236", Kind::old_link, true},
        {Place::launcher, "ostrel-launcher-writetest-1237", Kind::old_folder, true},
        {Place::launcher, "ostrel-launcher-writetest-", Kind::old_file, true},
        {Place::launcher, "ostrel-launcher-writetest-12a", Kind::old_file, true},
        {Place::launcher, "ostrel-launcher-writetest-1238.txt", Kind::old_file, true},
        {Place::launcher, ".ostrel-launcher.5f3a9c0001", Kind::old_file, false},
        {Place::launcher, ".ostrel-launcher.5f3a9c0002", Kind::fresh_file, true},
        {Place::launcher, ".ostrel-launcher.5f3a9c0003", Kind::old_link, true},
        {Place::launcher, ".ostrel-launcher.tmp", Kind::old_file, true},
        {Place::launcher, ".other-tool.5f3a9c0004", Kind::old_file, true},
        {Place::launcher, ".settings.json.5f3a9c0005", Kind::old_file, true},
        // The swap's record, killed while it was written.
        {Place::instances, ".swap-in-progress.5f3a9c0001", Kind::old_file, false},
        {Place::instances, ".swap-in-progress.5f3a9c0002", Kind::fresh_file, true},  // a swap under way
        {Place::instances, ".swap-in-progress.5f3a9c0003", Kind::old_link, true},
        {Place::instances, "swap-in-progress.5f3a9c0004", Kind::old_file, true},
        // A backup that could not be removed, set aside with all it holds.
        {Place::instances, ".snapshot-old.5f3a9c0001", Kind::old_folder, false},
        {Place::instances, ".snapshot-old.5f3a9c0002", Kind::old_link, true},
        {Place::instances, "snapshot-old", Kind::old_folder, true},  // the swap's own to handle
        {Place::instances, ".snapshot-temp.5f3a9c0003", Kind::old_folder, true},
        {Place::temp, ".snapshot-old.5f3a9c0004", Kind::old_folder, true},
    };
    for (const auto& c : cases) make(folder_of(c.place) / c.name, c.kind);

    remove_leftovers(places());

    for (const auto& c : cases) {
        const fs::path path = folder_of(c.place) / c.name;
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.stays) << path;
        if (c.kind == Kind::old_link) {
            EXPECT_TRUE(fs::exists(root_ / "elsewhere" / c.name)) << "what the link names";
        }
        if (c.kind == Kind::old_folder && c.stays) {
            EXPECT_TRUE(fs::exists(path / "inside")) << path;
        }
    }
    EXPECT_TRUE(fs::exists(launcher())) << "the launcher itself";
    EXPECT_TRUE(fs::exists(settings_file())) << "the settings themselves";
}

TEST_F(Leftovers, AnotherUsersFilesOfTheSameNamesStay) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as the second local user";
    const struct {
        Place place;
        const char* name;
    } cases[] = {
        {Place::data, ".settings.json.5f3a9c0001"},
        {Place::temp, "ostrel-snapshot-6.0.0.zip"},
        {Place::launcher, "ostrel-launcher-writetest-1234"},
        {Place::launcher, ".ostrel-launcher.5f3a9c0001"},
        {Place::instances, ".swap-in-progress.5f3a9c0001"},
    };
    for (Place place : {Place::data, Place::temp, Place::launcher, Place::instances}) {
        test::make_shared_folder(folder_of(place), true);
    }
    for (const auto& c : cases) {
        const fs::path path = folder_of(c.place) / c.name;
        ASSERT_TRUE(test::as_user(test::kOtherUid, {"plant", path.string(), "theirs"})) << path;
        age(path);
    }
    // A folder at the name of a backup set aside, with a file in it.
    const fs::path backup = instances_folder() / ".snapshot-old.5f3a9c0001";
    ASSERT_TRUE(test::as_user(test::kOtherUid, {"mkdir", backup.string()}));
    ASSERT_TRUE(test::as_user(test::kOtherUid, {"plant", (backup / "inside").string(), "theirs"}));

    remove_leftovers(places());

    for (const auto& c : cases) EXPECT_TRUE(fs::exists(folder_of(c.place) / c.name)) << c.name;
    EXPECT_TRUE(fs::exists(backup / "inside"));
}

// A leftover that its owner may not write (a read-only download, a probe
// made read-only) still goes, though the removal opens its leftovers for
// writing where it can. Run as the second user, since permissions do not
// hold for root.
TEST_F(Leftovers, AReadOnlyLeftoverOfTheUsersOwnGoes) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as the second local user";
    const fs::path archive = temp_folder() / "ostrel-snapshot-6.0.0.zip";
    make(archive, Kind::old_file);
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    test::give_to_user(root_, test::kOtherUid);
    const auto remove_as_user = [&] {
        if (!test::become_user(test::kOtherUid)) std::_Exit(2);
        remove_leftovers(places());
        std::_Exit(fs::exists(archive) ? 1 : 0);
    };
    EXPECT_EXIT(remove_as_user(), testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(archive));
}

// A launcher holds its archive while it writes, checks and unpacks it,
// whatever its data folder and however long that takes.
TEST_F(Leftovers, AnArchiveStaysWhileALauncherHoldsIt) {
    const fs::path archive = temp_folder() / "ostrel-snapshot-6.0.0.zip";
    make(archive, Kind::old_file);
    {
        auto lock = platform::FileLock::try_lock_exclusive(archive);
        ASSERT_TRUE(lock.ok() && lock.value().has_value());
        remove_leftovers(places());
        EXPECT_TRUE(fs::exists(archive)) << "the holding launcher's own";
    }
    remove_leftovers(places());
    EXPECT_FALSE(fs::exists(archive)) << "once no launcher holds it";
}

TEST_F(Leftovers, AStartWithNothingToRemoveChangesNothing) {
    // No data folder yet: none is made just to find that there is nothing
    // to remove.
    fs::remove_all(root_ / "data");
    make(temp_folder() / "unrelated.zip", Kind::old_file);
    remove_leftovers(places());
    EXPECT_FALSE(fs::exists(root_ / "data"));
    EXPECT_TRUE(fs::exists(temp_folder() / "unrelated.zip"));

    // Places that do not exist, or an executable the system cannot name.
    remove_leftovers({root_ / "missing" / "settings.json", {root_ / "missing"}, fs::path(), root_ / "missing"});
}

}  // namespace
}  // namespace ostrel
