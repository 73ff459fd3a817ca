// The removal of a tree of the user's own (remove_own_tree) and the rename
// aside that a backup gets when it cannot go: a tree of any depth with a
// handful of descriptors, everything that can go past what cannot, links
// removed and never followed, and a new name also on a file system that
// refuses the rename's no-replace flag.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/file.h"
#include "platform/platform.h"
#include "support/descriptor_limit.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/scratch.h"

namespace {

// While set, every renameat2 with a flag fails as on a file system that
// knows none (EINVAL), as some network file systems do.
std::atomic<bool> g_refuse_rename_flags{false};
std::atomic<int> g_refused_renames{0};

}  // namespace

// The launcher's renameat2 calls in this test program pass through here.
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const Renameat2 real = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
    if (flags != 0 && g_refuse_rename_flags) {
        ++g_refused_renames;
        errno = EINVAL;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The descriptors the process has open right now.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Every entry below `root`, folders with a trailing slash.
std::set<std::string> entries_below(const fs::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        entries.insert(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
    }
    return entries;
}

// The entry a listing of `folder` gives first.
fs::path first_listed(const fs::path& folder) {
    return fs::directory_iterator(folder)->path();
}

class RemoveOwnTree : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("ostrel-remove-tree");
        root_ = scratch_->path();
    }
    void TearDown() override { scratch_.reset(); }

    std::unique_ptr<test::ScratchFolder> scratch_;
    fs::path root_;
};

// A product's cache can nest deeper than the 1024 descriptors a session
// usually allows a process: one descriptor per level left such a tree, and
// every install after it, stuck for good.
TEST_F(RemoveOwnTree, AnyDepthGoesWithAHandfulOfDescriptors) {
    const fs::path tree = root_ / "tree";
    const fs::path middle = tree / test::nested_folders(500);
    write_file(test::make_nested_folders(tree, 1100) / "bottom", "deepest");
    // Beside the way down: entries that a folder deep below the top still
    // has to remove once it is back from the folder below.
    for (const char* name : {"a", "b", "z"}) write_file(middle / name, name);
    write_file(middle / "e" / test::nested_folders(40) / "file", "a branch");
    write_file(root_ / "outside" / "kept", "not the tree's");
    fs::create_directory_symlink(root_ / "outside", middle / "link");

    const int before = open_descriptors();
    Status removed;
    {
        const test::DescriptorLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        removed = platform::remove_own_tree(root_, "tree");
    }
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(root_ / "outside" / "kept"), "not the tree's") << "what a link names stays";
    EXPECT_EQ(open_descriptors(), before) << "every descriptor is closed again";
}

// Another user's folder that is not empty can never go; what else the tree
// holds, listed before it or after it, must go all the same, and the first
// failure is the one told.
TEST_F(RemoveOwnTree, EverythingThatCanGoGoesPastWhatCannot) {
    if (!test::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as a second user";
    const fs::path tree = root_ / "tree";
    for (int i = 0; i < 100; ++i) {
        const fs::path entry = tree / ("entry-" + std::to_string(i));
        write_file(entry / "file", "the user's");
        write_file(entry / "sub" / "file", "the user's");
        write_file(tree / ("file-" + std::to_string(i)), "the user's");
    }
    // The first entry listed: the old removal stopped there.
    fs::path theirs = first_listed(tree);
    if (!fs::is_directory(theirs)) {
        fs::remove(theirs);
        write_file(theirs / "file", "another user's");
    }
    test::give_to_user(theirs, test::kOtherUid);
    // And one deeper down, in a folder of the user's own.
    fs::path holder;
    for (const auto& entry : fs::directory_iterator(tree)) {
        if (entry.path() != theirs && entry.is_directory()) holder = entry.path();
    }
    ASSERT_FALSE(holder.empty());
    test::give_to_user(holder / "sub", test::kOtherUid);

    const Status removed = platform::remove_own_tree(root_, "tree");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), platform::system_error_text(ENOTEMPTY));
    const std::string their_name = theirs.filename().string() + "/";
    const std::string holder_name = holder.filename().string() + "/";
    EXPECT_EQ(entries_below(tree), (std::set<std::string>{their_name, their_name + "file", holder_name,
                                                          holder_name + "sub/", holder_name + "sub/file"}))
        << "only what cannot go and the folders above it are left";
    EXPECT_EQ(read_file(theirs / "file"), "another user's") << "another user's folder is never entered";
}

// A backup that cannot be removed is renamed aside; on a file system that
// refuses the rename's no-replace flag it must get its new name all the
// same, and never one that something stands at.
TEST_F(RemoveOwnTree, ABackupIsSetAsideAlsoWhereTheNoReplaceFlagIsRefused) {
    const fs::path backup = root_ / "snapshot-old";
    write_file(backup / "file", "the old instance");
    g_refused_renames = 0;
    g_refuse_rename_flags = true;
    const Result<fs::path> aside = platform::rename_aside(backup);
    g_refuse_rename_flags = false;

    ASSERT_TRUE(aside.ok()) << aside.error();
    EXPECT_GE(g_refused_renames.load(), 1) << "the flag was refused";
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(aside.value().parent_path(), root_);
    EXPECT_TRUE(aside.value().filename().string().starts_with(".snapshot-old."));
    EXPECT_EQ(read_file(aside.value() / "file"), "the old instance");
}

}  // namespace
}  // namespace ostrel
