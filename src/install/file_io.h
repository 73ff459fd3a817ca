#pragma once
// The two file handles that extraction needs, each closed by its destructor
// on every path: the archive read at any offset, and the file being written.
// Errors are the platform's error texts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "util/result.h"

namespace ostrel::archive {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The platform's text for a failed file-system call, worded as for every
// other system error the launcher shows.
std::string error_text(const std::error_code& code);

class InputFile {
public:
    // With `created`: only the very file of this user's that a download
    // created (platform::open_own_file), never one put at its name since.
    static Result<InputFile> open(const std::filesystem::path& path,
                                  const std::optional<platform::FileIdentity>& created = std::nullopt);

    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    Result<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t size);
    // Reads up to `size` bytes from where the last read ended.
    Result<std::size_t> read(void* buffer, std::size_t size);
    Result<std::uint64_t> size();

private:
    explicit InputFile(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;
    std::uint64_t position_ = 0;
};

class OutputFile {
public:
    // Opens `path` for writing. `exclusive` refuses an existing entry of that
    // name (a link included, which is never followed); otherwise an existing
    // file is truncated.
    static Result<OutputFile> create(const std::filesystem::path& path, bool exclusive);

    Status write(const void* data, std::size_t size);
    // Moves the write position forward, leaving a hole.
    Status skip_to(std::uint64_t offset);
    std::uint64_t position() const { return position_; }

private:
    explicit OutputFile(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;
    std::uint64_t position_ = 0;
};

}  // namespace ostrel::archive
