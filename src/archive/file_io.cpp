/*
 * Reads the archive file through a platform stream, remembering where the stream stands so that
 * read_at seeks only when a read does not continue where the last one ended. A failed read sets
 * that position to kPositionUnknown, which matches no real offset, so the next read_at always
 * seeks first.
 */
#include "archive/file_io.h"

#include <limits>

#include "platform/platform.h"

namespace ostrel::archive {
namespace {

// After a failed read the stream may stand anywhere: the next read_at seeks.
constexpr std::uint64_t kPositionUnknown = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::string error_text(const std::error_code& code) {
    // Codes from the operating system are worded by the platform. Any other category falls back to
    // the message of the code's own category.
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return platform::system_error_text(code.value());
    }
    return code.message();
}

Result<InputFile> InputFile::open(const std::filesystem::path& path,
                                  const std::optional<platform::FileIdentity>& created) {
    // A file the download created is opened only if it still has the identity recorded at
    // creation. Without that identity, any regular file at the path is opened.
    if (created) {
        auto own = platform::open_own_file(path, *created);
        if (!own) return Error{own.error()};
        return InputFile(std::move(own).value());
    }
    auto file = platform::open_regular_file(path);
    if (!file) return Error{file.error()};
    return InputFile(std::move(file).value());
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
    // Sequential read_at calls, such as consecutive chunks of one entry, skip the seek entirely.
    if (offset != position_) {
        if (auto s = platform::seek_stream(file_.get(), offset); !s) return Error{s.error()};
        position_ = offset;
    }
    return read(buffer, size);
}

Result<std::size_t> InputFile::read(void* buffer, std::size_t size) {
    Result<std::size_t> n = platform::read_stream(file_.get(), buffer, size);
    // Advances by what was actually read, so a short read at the end of the file still leaves the
    // position right.
    position_ = n ? position_ + n.value() : kPositionUnknown;
    return n;
}

Result<std::uint64_t> InputFile::size() { return platform::stream_file_size(file_.get()); }

}  // namespace ostrel::archive
