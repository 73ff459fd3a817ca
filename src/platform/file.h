#pragma once
// Files written by the launcher where other users may plant entries: the
// system's temporary folder is shared by every user here, so a download into
// it must never follow a symbolic link that stands at its name.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "util/result.h"

namespace ostrel::platform {

// A file open for writing; closed when the owner goes out of scope.
class OutputFile {
public:
    // Creates `path` for writing, or truncates the regular file already
    // there. A symbolic link at `path` itself is never followed: the create
    // then fails (the system's "too many levels of symbolic links"), and so
    // does a FIFO without a reader, instead of blocking. The new file gets
    // mode 0666 less the umask. On failure: the system's error text.
    static Result<OutputFile> create_no_follow(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all `size` bytes (retrying short writes); on failure the
    // system's error text, with the bytes written before it left in the file.
    Status write_all(const void* data, std::size_t size);

    // Closes the file; on failure the system's error text. Idempotent.
    Status close();

private:
    explicit OutputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace ostrel::platform
