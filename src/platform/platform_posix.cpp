// The POSIX implementation of the operating-system seam.

#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

#include "platform/file.h"
#include "platform/leftovers.h"
#include "platform/posix_io.h"
#include "util/text.h"

namespace ostrel::platform {

namespace {

using posix::Fd;
using posix::write_fully;

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// A folder named by one of these variables must be writable into
// settings.json, which holds UTF-8 only.
std::optional<std::string> utf8_env(const char* name) {
    auto value = non_empty_env(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Gives `take` new names beside `target` (".name.<random>" in the same
// folder) until it takes one: `take` gives 0 when it did, EEXIST when the
// name was taken, or another errno, which ends the tries. The name need not
// be secret, only unlikely to be taken: `take` decides, and a taken name is
// simply followed by the next one. Gives 0 or the errno, and the name tried
// last in `chosen`.
int take_new_name_beside(const std::filesystem::path& target, std::filesystem::path& chosen,
                         const std::function<int(const std::filesystem::path&)>& take) {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto number = static_cast<std::uint16_t>(counter.fetch_add(1) & 0xFFFF);
        chosen = target.parent_path() / new_file_name_beside(target.filename().string(), seed, number);
        if (const int code = take(chosen); code != EEXIST) return code;
    }
    return EEXIST;
}

// Creates a new file beside `target` for writing, with `mode` less the
// umask. O_EXCL makes it a file of our own: nothing that already stands at
// the name, a planted link included, is followed or reused. Gives the
// descriptor, or -1 with errno set.
int create_sibling(const std::filesystem::path& target, mode_t mode, std::filesystem::path& created) {
    // What a run killed between this create and the rename left.
    remove_leftovers_beside(target);
    int fd = -1;
    const int code = take_new_name_beside(target, created, [&](const std::filesystem::path& name) {
        fd = posix::open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    errno = code;
    return fd;
}

// A rename lasts once the folder's entry is on disk too; a folder that
// cannot be flushed leaves the file replaced all the same.
void flush_folder_of(const std::filesystem::path& target) {
    (void)flush_directory(target.has_parent_path() ? target.parent_path() : ".");
}

// Flushes the new file `fd` at `temp` to disk and renames it over `target`.
// On failure the new file is removed; the result is 0 or the errno.
int commit_sibling(Fd& fd, const std::filesystem::path& temp, const std::filesystem::path& target) {
    int code = ::fsync(fd.get()) != 0 ? errno : 0;
    const int close_code = fd.close_checked();
    if (code == 0) code = close_code;
    if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return code;
    }
    flush_folder_of(target);
    return 0;
}

// The cross-device half of replace_file: 0 or the errno that stopped it.
int copy_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd source(posix::open_retrying(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return errno;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return errno;

    std::filesystem::path temp;
    Fd copy(create_sibling(to, 0600, temp));
    if (copy.get() < 0) return errno;
    int code = ::fchmod(copy.get(), info.st_mode & 07777) != 0 ? errno : 0;
    std::vector<char> buffer(1 << 20);
    while (code == 0) {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) code = errno;
        if (n <= 0) break;
        code = write_fully(copy.get(), buffer.data(), static_cast<size_t>(n));
    }
    if (code != 0) {
        copy.reset();
        ::unlink(temp.c_str());
        return code;
    }
    return commit_sibling(copy, temp, to);
}

// The in-place half of write_file_atomically, for a folder that takes no new
// entries: the existing regular file `target` (no link) is emptied and
// written anew, then flushed.
Status write_in_place(const std::filesystem::path& target, std::string_view bytes) {
    // O_NONBLOCK only so that a FIFO at the name cannot block the open.
    Fd file(posix::open_retrying(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return Error{system_error_text(errno)};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Error{system_error_text(errno)};
    if (!S_ISREG(info.st_mode)) return Error{kNotRegularFileText};
    // Before the new text goes in, so that nobody else may change it after.
    if ((info.st_mode & posix::kWriteByOthers) != 0 &&
        ::fchmod(file.get(), info.st_mode & 07777 & ~posix::kWriteByOthers) != 0) {
        return Error{system_error_text(errno)};
    }
    if (::ftruncate(file.get(), 0) != 0) return Error{system_error_text(errno)};
    int code = write_fully(file.get(), bytes.data(), bytes.size());
    if (code == 0 && ::fsync(file.get()) != 0) code = errno;
    const int close_code = file.close_checked();
    if (code == 0) code = close_code;
    if (code != 0) return Error{system_error_text(code)};
    return {};
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
    if (auto xdg = utf8_env("XDG_DATA_HOME")) return std::filesystem::path(*xdg);
    if (auto home = utf8_env("HOME")) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

std::filesystem::path temp_dir() {
    if (auto tmp = non_empty_env("TMPDIR")) return std::filesystem::path(*tmp);
    return "/tmp";
}

std::uint64_t system_time_100ns_since_1601() {
    constexpr std::uint64_t kIntervalsFrom1601To1970 = 116444736000000000ULL;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) return 0;
    return kIntervalsFrom1601To1970 + static_cast<std::uint64_t>(now.tv_sec) * 10'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::filesystem::path current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::vector<std::string> current_process_arguments() {
    // /proc/self/cmdline holds every argument, each ended by a NUL byte.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(cmdline, argument, '\0')) arguments.push_back(argument);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

Status create_private_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return Error{system_error_text(errno)};
    if (const int code = posix::give_new_folder_its_mode(path.c_str()); code != 0) return Error{system_error_text(code)};
    return {};
}

Status create_private_directories(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> missing;  // from `path` upwards
    for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return Error{system_error_text(ENOTDIR)};
            break;
        }
        if (errno != ENOENT) return Error{system_error_text(errno)};
        missing.push_back(at);
        if (!at.has_relative_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (::mkdir(at->c_str(), 0700) == 0) {
            if (const int code = posix::give_new_folder_its_mode(at->c_str()); code != 0) {
                return Error{system_error_text(code)};
            }
            continue;
        }
        const int code = errno;
        // Another thread of this run made it meanwhile: the folders here lie
        // in the user's own (see platform.h).
        struct stat info {};
        if (code != EEXIST || ::stat(at->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return Error{system_error_text(code)};
        }
    }
    return {};
}

namespace {

// Gives the regular file at `path` (no link followed) the mode that
// `new_mode` makes of its present one; anything but a regular file is left
// as it is.
template <typename NewMode>
Status change_file_mode(const std::filesystem::path& path, NewMode new_mode) {
    // O_NONBLOCK only so that a FIFO at the name cannot block the open.
    Fd file(posix::open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return Error{system_error_text(errno)};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Error{system_error_text(errno)};
    if (!S_ISREG(info.st_mode)) return {};
    const mode_t present = info.st_mode & 07777;
    const mode_t wanted = new_mode(present);
    if (wanted != present && ::fchmod(file.get(), wanted) != 0) return Error{system_error_text(errno)};
    return {};
}

}  // namespace

Status make_executable(const std::filesystem::path& path, std::uint32_t execute_bits) {
    const mode_t add = static_cast<mode_t>(execute_bits) & (S_IXUSR | S_IXGRP | S_IXOTH);
    return change_file_mode(path, [add](mode_t present) { return present | add; });
}

Status set_file_mode(const std::filesystem::path& path, std::uint32_t mode) {
    const mode_t wanted = posix::without_write_by_others(mode);
    return change_file_mode(path, [wanted](mode_t) { return wanted; });
}

Status set_link_modification_time(const std::filesystem::path& path, FileTime time) {
    auto since_epoch = time.time_since_epoch();
    auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(whole.count());
    times[1].tv_nsec = static_cast<long>((since_epoch - whole).count());
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return Error{system_error_text(errno)};
    return {};
}

Result<DirectoryReader> DirectoryReader::open(const std::filesystem::path& dir) {
    ::DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return Error{system_error_text(errno)};
    return DirectoryReader(stream, dir);
}

std::optional<std::filesystem::path> DirectoryReader::next() {
    if (stream_ == nullptr) return std::nullopt;
    // A failed read leaves the stream where it was, so the next read tries
    // the same place again; a few failures in a row mean it will not pass.
    constexpr int kFailuresInARow = 8;
    for (int failures = 0; failures < kFailuresInARow;) {
        errno = 0;
        const ::dirent* entry = ::readdir(static_cast<::DIR*>(stream_));
        if (entry == nullptr) {
            if (errno == 0) return std::nullopt;
            ++failures;
            continue;
        }
        failures = 0;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        return dir_ / name;
    }
    return std::nullopt;
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept
    : stream_(other.stream_), dir_(std::move(other.dir_)) {
    other.stream_ = nullptr;
}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) ::closedir(static_cast<::DIR*>(stream_));
        stream_ = other.stream_;
        dir_ = std::move(other.dir_);
        other.stream_ = nullptr;
    }
    return *this;
}

DirectoryReader::~DirectoryReader() {
    if (stream_ != nullptr) ::closedir(static_cast<::DIR*>(stream_));
}

Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir) {
    Result<DirectoryReader> reader = DirectoryReader::open(dir);
    if (!reader) return Error{reader.error()};
    std::vector<std::filesystem::path> entries;
    while (std::optional<std::filesystem::path> entry = reader.value().next()) entries.push_back(std::move(*entry));
    return entries;
}

Status flush_directory(const std::filesystem::path& dir) {
    Fd folder(posix::open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Error{system_error_text(errno)};
    if (::fsync(folder.get()) != 0) return Error{system_error_text(errno)};
    return {};
}

Status flush_file_system(const std::filesystem::path& path) {
    // O_NONBLOCK only so that a FIFO at the path cannot block the open.
    Fd any(posix::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (any.get() < 0) return Error{system_error_text(errno)};
    if (::syncfs(any.get()) != 0) return Error{system_error_text(errno)};
    return {};
}

namespace {

// True when the file open at `fd` is a script ("#!" first), whose
// interpreter reads it through that descriptor after fexecve.
bool is_script(int fd) {
    char start[2] = {};
    ssize_t n;
    do {
        n = ::pread(fd, start, sizeof start, 0);
    } while (n < 0 && errno == EINTR);
    return n == 2 && start[0] == '#' && start[1] == '!';
}

// In the child before its exec: every descriptor above standard error, the
// launcher's own and whatever it inherited, closes on the exec. Only
// async-signal-safe calls; `highest` is taken before the fork.
void close_on_exec_above_stderr(int highest) {
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC.
    for (int fd = STDERR_FILENO + 1; fd <= highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The highest descriptor number this process can have open.
int highest_descriptor() {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    return limit > 0 && limit <= INT_MAX ? static_cast<int>(limit - 1) : 1023;
}

// Starts `executable`, or with `program_fd` at least 0 the file open there,
// as start_detached_process describes.
Status start_detached(const std::filesystem::path& executable, int program_fd,
                      const std::vector<std::string>& arguments) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed in a threaded process.
    std::string program = executable.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> args = arguments;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // exec refuses a folder too, but calls it a missing permission.
    struct stat info {};
    if (::stat(executable.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Error{system_error_text(EISDIR)};

    Fd null_fd(posix::open_retrying("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) return Error{system_error_text(errno)};
    const bool keep_program_fd = program_fd >= 0 && is_script(program_fd);
    const int highest = highest_descriptor();

    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it (O_CLOEXEC), so the parent reads end of file.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error{system_error_text(errno)};
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);

    pid_t child = ::fork();
    if (child < 0) return Error{system_error_text(errno)};
    if (child == 0) {
        // First child: start a new session and fork the real process, then
        // leave at once so the real process is adopted and never a zombie.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            int code = errno;
            (void)write_fully(write_end.get(), &code, sizeof code);
            ::_exit(127);
        }
        if (grandchild == 0) {
            ::dup2(null_fd.get(), STDIN_FILENO);
            ::dup2(null_fd.get(), STDOUT_FILENO);
            ::dup2(null_fd.get(), STDERR_FILENO);
            // The pipe's end closes with the rest, after a failed exec has
            // been reported through it.
            close_on_exec_above_stderr(highest);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (program_fd >= 0) {
                // A script's interpreter reads the script through this
                // descriptor, so for a script it stays open across the exec;
                // an ELF program is loaded before the exec closes it.
                if (keep_program_fd) ::fcntl(program_fd, F_SETFD, 0);
                ::fexecve(program_fd, argv.data(), environ);
            } else {
                ::execv(argv[0], argv.data());
            }
            int code = errno;
            (void)write_fully(write_end.get(), &code, sizeof code);
            ::_exit(127);
        }
        ::_exit(0);
    }

    write_end.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t n;
    do {
        n = ::read(read_end.get(), &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof exec_error)) return Error{system_error_text(exec_error)};
    return {};
}

}  // namespace

Status start_detached_process(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments) {
    return start_detached(executable, -1, arguments);
}

Status start_detached_own_file(const std::filesystem::path& executable, const FileIdentity& expected,
                               const std::vector<std::string>& arguments) {
    Result<ReadStream> program = open_own_file(executable, expected);
    if (!program) return Error{program.error()};
    return start_detached(executable, ::fileno(program.value().get()), arguments);
}

bool process_is_running(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;  // gone, or not ours to look at
    // A process that has ended but not yet been reaped by its parent is a
    // zombie: it runs no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return true;
    char state = line[close_paren + 2];
    return state != 'Z' && state != 'X';
}

Result<std::filesystem::path> rename_aside(const std::filesystem::path& path) {
    std::filesystem::path aside;
    // RENAME_NOREPLACE: a plain rename would replace an empty folder, or a
    // file when `path` is one, that stood at the new name.
    const int code = take_new_name_beside(path, aside, [&](const std::filesystem::path& name) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return errno;
        // A file system that knows no such flag (some network ones): the
        // name is new and random, so only what someone made there since the
        // look below could be replaced, and never a folder that holds
        // anything.
        struct stat existing {};
        if (::lstat(name.c_str(), &existing) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        return ::rename(path.c_str(), name.c_str()) == 0 ? 0 : errno;
    });
    if (code != 0) return Error{system_error_text(code)};
    return aside;
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without the flush, a file unpacked moments ago may take the name with
    // its content still only in memory: a power loss then leaves an empty
    // file where the old one was.
    {
        Fd source(posix::open_retrying(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (source.get() < 0) return Error{system_error_text(errno)};
        if (::fsync(source.get()) != 0) return Error{system_error_text(errno)};
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        flush_folder_of(to);
        return {};
    }
    const int code = errno;
    // The staging folder usually lies in the temporary folder, often a tmpfs,
    // and the launcher on the disk: a rename cannot cross between them.
    if (code != EXDEV) return Error{system_error_text(code)};
    if (const int copy_code = copy_over(from, to); copy_code != 0) return Error{system_error_text(copy_code)};
    ::unlink(from.c_str());  // a move leaves nothing at the source
    return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             WhenFolderRefuses when_refused) {
    // Writing through a link replaces the file it names, not the link.
    std::filesystem::path target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
    }
    const bool replaces_a_file = ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);

    std::filesystem::path temp;
    Fd file(create_sibling(target, replaces_a_file ? 0600 : 0644, temp));
    if (file.get() < 0) {
        const int code = errno;
        if (code == EACCES && replaces_a_file && when_refused == WhenFolderRefuses::write_in_place) {
            return write_in_place(target, bytes);
        }
        return Error{system_error_text(code)};
    }
    int code = 0;
    if (replaces_a_file) {
        // Another owner is kept where the system lets us; the mode always is,
        // but for others' write permission.
        (void)::fchown(file.get(), info.st_uid, info.st_gid);
        if (::fchmod(file.get(), info.st_mode & 07777 & ~posix::kWriteByOthers) != 0) code = errno;
    } else {
        // A first file has what the umask leaves of 0644, but always the
        // owner's read and write: under a umask such as 0277 it would
        // otherwise be read-only to its own user, who could not write it in
        // place later.
        struct stat created {};
        if (::fstat(file.get(), &created) != 0) {
            code = errno;
        } else if ((created.st_mode & S_IRWXU) != (S_IRUSR | S_IWUSR) &&
                   ::fchmod(file.get(), (created.st_mode & 07777 & ~S_IRWXU) | S_IRUSR | S_IWUSR) != 0) {
            code = errno;
        }
    }
    if (code == 0) code = write_fully(file.get(), bytes.data(), bytes.size());
    if (code != 0) {
        file.reset();
        ::unlink(temp.c_str());
        return Error{system_error_text(code)};
    }
    if (const int commit_code = commit_sibling(file, temp, target); commit_code != 0) {
        return Error{system_error_text(commit_code)};
    }
    return {};
}

std::string system_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

void exit_process(int code) {
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace ostrel::platform
