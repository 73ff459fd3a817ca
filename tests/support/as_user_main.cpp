// ostrel-as-user UID ACTION ARGS...: does one file-system action as another
// user, so that tests running as root can play a second local user who
// shares the temporary folder with the launcher's user.
//
//   plant PATH TEXT     creates PATH anew with TEXT, mode 0666
//   link TARGET PATH    puts a symbolic link to TARGET at PATH
//   replace PATH FROM   writes FROM's bytes to a file of its own beside PATH
//                       (mode 0666) and renames that file over PATH
//   mkdir PATH          creates the folder PATH, mode 0777
//   rename FROM TO      renames FROM to TO
//
// FROM is read before the user changes. Exit code 0 when the action was done,
// 1 when it failed (with the reason on standard error), 2 on a usage error.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int failed(const char* what, const std::string& path) {
    std::fprintf(stderr, "ostrel-as-user: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return 1;
}

int write_new_file(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failed("create", path);
    if (::fchmod(fd, 0666) != 0) return failed("chmod", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return failed("write", path);
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return failed("close", path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string action = argv[2];
    std::string from_bytes;
    if (action == "replace") {
        if (argc != 5) return 2;
        std::ifstream in(argv[4], std::ios::binary);
        if (!in) return failed("read", argv[4]);
        from_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }

    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        return failed("become user", argv[1]);
    }
    ::umask(0);

    if (action == "plant" && argc == 5) return write_new_file(argv[3], argv[4]);
    if (action == "link" && argc == 5) {
        if (::symlink(argv[3], argv[4]) != 0) return failed("link", argv[4]);
        return 0;
    }
    if (action == "mkdir" && argc == 4) {
        if (::mkdir(argv[3], 0777) != 0) return failed("mkdir", argv[3]);
        return 0;
    }
    if (action == "rename" && argc == 5) {
        if (::rename(argv[3], argv[4]) != 0) return failed("rename", argv[3]);
        return 0;
    }
    if (action == "replace") {
        const std::string path = argv[3];
        const std::string own = path + ".planted-" + std::to_string(::getpid());
        if (int rc = write_new_file(own, from_bytes); rc != 0) return rc;
        if (::rename(own.c_str(), path.c_str()) != 0) {
            const int code = errno;
            ::unlink(own.c_str());
            errno = code;
            return failed("rename over", path);
        }
        return 0;
    }
    return 2;
}
