#pragma once
// A small ext4 file system on a loop device whose power can be cut: the
// shutdown drops every dirty page and the unflushed journal, as a power cut
// does, and the file system is then mounted again, so a test sees exactly
// what the launcher had made last on disk. Needs root, a free loop device
// and mkfs.ext4; the tests that use it skip with the reason otherwise.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::test {

class PowerLossDisk {
public:
    // Makes a fresh ext4 (mkfs.ext4's default options) of `megabytes` in an
    // image below `scratch` and mounts it at `scratch`/mnt with
    // `mount_options` (e.g. "noauto_da_alloc"; empty: the defaults).
    // Nothing with the reason when this machine cannot.
    static std::unique_ptr<PowerLossDisk> create(const std::filesystem::path& scratch, unsigned megabytes = 32,
                                                 const std::string& mount_options = "",
                                                 std::string* why_not = nullptr);

    // The mount point: everything below it lies on the disk.
    const std::filesystem::path& root() const { return mount_point_; }

    // Cuts the power (EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH),
    // unmounts and mounts again. Empty on success, else what failed.
    std::string cut_power();

    // Unmounts, frees the loop device and removes the image, also when a
    // test failed half way.
    ~PowerLossDisk();
    PowerLossDisk(const PowerLossDisk&) = delete;
    PowerLossDisk& operator=(const PowerLossDisk&) = delete;

private:
    PowerLossDisk() = default;
    std::string mount();
    void unmount();

    std::filesystem::path image_, mount_point_;
    std::string device_, options_;
    int loop_fd_ = -1;
    bool mounted_ = false;
};

}  // namespace ostrel::test
