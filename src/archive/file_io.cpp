#include "archive/file_io.h"

#include <cerrno>
#include <limits>

#include "platform/platform.h"

namespace ostrel::archive {
namespace {

Error last_error() { return Error{platform::system_error_text(errno)}; }

// Unbuffered, so that each read goes straight to the system with the
// caller's own buffer, and close-on-exec, so that a process the launcher
// starts meanwhile never inherits the handle.
Result<platform::ReadStream> open_for_reading(const std::filesystem::path& path) {
    std::FILE* f;
    do {
        errno = 0;
        f = std::fopen(path.c_str(), "rbe");
    } while (f == nullptr && errno == EINTR);
    if (f == nullptr) return last_error();
    std::setvbuf(f, nullptr, _IONBF, 0);
    return platform::ReadStream(f);
}

Status seek(std::FILE* f, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
        return Error{platform::system_error_text(EOVERFLOW)};
    }
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return last_error();
    return {};
}

}  // namespace

std::string error_text(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return platform::system_error_text(code.value());
    }
    return code.message();
}

Result<InputFile> InputFile::open(const std::filesystem::path& path,
                                  const std::optional<platform::FileIdentity>& created) {
    if (created) {
        auto own = platform::open_own_file(path, *created);
        if (!own) return Error{own.error()};
        return InputFile(std::move(own).value());
    }
    auto file = open_for_reading(path);
    if (!file) return Error{file.error()};
    return InputFile(std::move(file).value());
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
    if (offset != position_) {
        if (auto s = seek(file_.get(), offset); !s) return Error{s.error()};
        position_ = offset;
    }
    return read(buffer, size);
}

Result<std::size_t> InputFile::read(void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < size) {
        errno = 0;
        std::size_t n = std::fread(out + done, 1, size - done, file_.get());
        done += n;
        position_ += n;
        if (done == size) break;
        if (std::ferror(file_.get())) {
            if (errno == EINTR) {
                std::clearerr(file_.get());
                continue;
            }
            int code = errno;
            std::clearerr(file_.get());
            return Error{platform::system_error_text(code != 0 ? code : EIO)};
        }
        if (std::feof(file_.get())) {
            std::clearerr(file_.get());
            break;
        }
    }
    return done;
}

Result<std::uint64_t> InputFile::size() {
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) return last_error();
    long end = std::ftell(file_.get());
    if (end < 0) return last_error();
    position_ = static_cast<std::uint64_t>(end);
    return position_;
}

}  // namespace ostrel::archive
