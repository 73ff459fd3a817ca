#pragma once
// A folder of its own for one test, and environment variables set for the
// life of an object. Each folder gets a fresh name under TMPDIR (mkdtemp),
// so two suites can run at once on one machine; it is removed when the
// object goes, also when the case failed half-way. It is 0755, as folders
// made with create_directories are, so the second user can enter it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// Sets (or, with nullopt, unsets) one environment variable and puts back
// what was there before when it goes.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

class ScratchFolder {
public:
    // `label` starts the folder's name, to tell whose folder is left over
    // after a crash.
    explicit ScratchFolder(const std::string& label = "ostrel-test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Leaves the folder in place when the object goes (for a look at what a
    // failed case left behind) and gives its path.
    const std::filesystem::path& keep() {
        kept_ = true;
        return path_;
    }

    // Sets an environment variable until the folder goes (the latest value
    // set for a name wins; the first saved value comes back).
    void set_env(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path path_;
    bool kept_ = false;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Removes `path` and everything below it, first giving the owner access to
// folders a test made read-only. Errors are ignored: it cleans up.
void remove_tree(const std::filesystem::path& path);

}  // namespace ostrel::test
