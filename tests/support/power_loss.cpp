/*
 * Builds a small ext4 disk for a test and later simulates a power cut on it. create makes a sparse
 * image file, attaches it to a loop device that clears itself, formats it with mkfs.ext4 and
 * mounts it. cut_power shuts the file system down through an ext4 ioctl without flushing its
 * journal, then unmounts and mounts it again, so only what had reached the image survives. mount,
 * unmount and cut_power keep mounted_ in step with the real mount. The destructor undoes whatever
 * create got through, in reverse order.
 */
#include "support/power_loss.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace ostrel::test {

namespace fs = std::filesystem;

namespace {

// ext4's shutdown request and its flag that drops the journal unflushed
// (the values of the kernel's ABI).
constexpr unsigned long kExt4ShutdownRequest = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kGoingDownNoLogFlush = 2;

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs a program found on PATH with its output on the null device; true when
// it ends with 0.
bool run_quietly(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    // The arguments are copied because execvp takes non-const char pointers.
    std::vector<std::string> copy = command;
    for (auto& argument : copy) argv.push_back(argument.data());
    // execvp needs the argument list to end with a null pointer.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only stdout and stderr go to the null device; stdin stays inherited.
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Retries when a signal interrupts waitpid, so the child is reaped before its status is read.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Attaches `image` to a free loop device that frees itself once it is
// neither open nor mounted. Other test programs take devices at the same
// time, so a device taken between the look and the attach is passed over.
std::string attach_loop(const fs::path& image, std::string& device, int& loop_fd) {
    const int image_fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (image_fd < 0) return failed("open " + image.string());
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        ::close(image_fd);
        return failed("open /dev/loop-control");
    }
    std::string why = "no free loop device";
    // Tries at most 20 times, and only another program taking the device first (EBUSY) leads to
    // another try.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Gives the number of a free loop device, for example 3 for /dev/loop3.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = failed("no free loop device");
            break;
        }
        device = "/dev/loop" + std::to_string(number);
        const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            why = failed("open " + device);
            break;
        }
        // LOOP_CONFIGURE attaches the backing file and sets the flags in one call, so no other
        // program sees the device half set up.
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(image_fd);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            // The open descriptor keeps the autoclearing device attached until the destructor
            // closes it.
            loop_fd = fd;
            why.clear();
            break;
        }
        why = failed("attach " + device);
        ::close(fd);
        if (errno != EBUSY) break;
    }
    ::close(control);
    ::close(image_fd);
    return why;
}

}  // namespace

std::unique_ptr<PowerLossDisk> PowerLossDisk::create(const fs::path& scratch, unsigned megabytes,
                                                     const std::string& mount_options, std::string* why_not) {
    // On any refusal the partly built disk is dropped, and its destructor undoes the steps that
    // had already been done.
    const auto refuse = [&](const std::string& why) {
        if (why_not != nullptr) *why_not = "a power cut needs root, a free loop device and mkfs.ext4: " + why;
        return nullptr;
    };
    if (::geteuid() != 0) return refuse("not running as root");
    std::unique_ptr<PowerLossDisk> disk(new PowerLossDisk);
    disk->image_ = scratch / "disk.img";
    disk->mount_point_ = scratch / "mnt";
    disk->options_ = mount_options;
    std::error_code error;
    fs::create_directories(disk->mount_point_, error);
    if (error) return refuse("cannot create " + disk->mount_point_.string());
    {
        const int fd = ::open(disk->image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return refuse(failed("create " + disk->image_.string()));
        // Converts megabytes to bytes: the default 32 gives 33554432. ftruncate allocates no
        // blocks, so the image starts sparse.
        const bool sized = ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) == 0;
        ::close(fd);
        if (!sized) return refuse(failed("size " + disk->image_.string()));
    }
    if (std::string why = attach_loop(disk->image_, disk->device_, disk->loop_fd_); !why.empty()) return refuse(why);
    // -F makes mkfs.ext4 format without asking first, and -q keeps it quiet.
    if (!run_quietly({"mkfs.ext4", "-q", "-F", disk->device_})) return refuse("mkfs.ext4 " + disk->device_ + " failed");
    if (std::string why = disk->mount(); !why.empty()) return refuse(why);
    return disk;
}

std::string PowerLossDisk::mount() {
    // With no options, a null data pointer is passed so the kernel uses its defaults.
    if (::mount(device_.c_str(), mount_point_.c_str(), "ext4", 0, options_.empty() ? nullptr : options_.c_str()) != 0) {
        return failed("mount " + device_ + " at " + mount_point_.string());
    }
    mounted_ = true;
    return {};
}

void PowerLossDisk::unmount() {
    if (!mounted_) return;
    // A program the test started may still be closing a file on the disk.
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (::umount2(mount_point_.c_str(), 0) == 0) {
            mounted_ = false;
            return;
        }
        if (errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
}

std::string PowerLossDisk::cut_power() {
    // The shutdown ioctl needs a descriptor on the file system itself, and its root directory
    // serves.
    const int root_fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return failed("open " + mount_point_.string());
    std::uint32_t flags = kGoingDownNoLogFlush;
    // After this the file system refuses further writes, and dirty data and the unflushed journal
    // are lost.
    const int shut = ::ioctl(root_fd, kExt4ShutdownRequest, &flags);
    const std::string why = shut == 0 ? std::string() : failed("shut down " + mount_point_.string());
    ::close(root_fd);
    if (!why.empty()) return why;
    unmount();
    if (mounted_) return "cannot unmount " + mount_point_.string();
    // Mounting again replays whatever journal had reached the image.
    return mount();
}

PowerLossDisk::~PowerLossDisk() {
    unmount();
    if (loop_fd_ >= 0) {
        ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
        ::close(loop_fd_);
    }
    std::error_code ignored;
    fs::remove(image_, ignored);
    // Removes the mount point only if it is empty; errors are ignored.
    fs::remove(mount_point_, ignored);
}

}  // namespace ostrel::test
