#pragma once
// The archive file as extraction reads it, at any offset, closed by its
// destructor on every path (the files it writes are platform::OutputFile).
// Errors are the platform's error texts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "util/result.h"

namespace ostrel::archive {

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
    explicit InputFile(platform::ReadStream file) : file_(std::move(file)) {}
    platform::ReadStream file_;
    std::uint64_t position_ = 0;
};

}  // namespace ostrel::archive
