#pragma once
// The digest check: whether a file on disk has the SHA-256 digest that a
// release names. Used by the install job, the self-update job and the start-up
// re-check of a staged launcher; it uses only platform/ and util/.

#include <filesystem>
#include <string_view>

#include "platform/file.h"
#include "util/result.h"

namespace ostrel {

// Checks that the file at `path` has the published SHA-256 digest `expected`
// (hexadecimal, either letter case, surrounding white space allowed). The file
// is streamed, never held in memory as a whole. Anything at `path` but a
// regular file (a folder, a FIFO ...) fails as a file that cannot be opened,
// at once.
Status verify_sha256(const std::filesystem::path& path, std::string_view expected);

// The same for a file this user created and whose identity was taken then: a
// file at `path` that is not that one, or that another user could have
// written, fails as a file that cannot be opened.
Status verify_sha256(const std::filesystem::path& path, std::string_view expected,
                     const platform::FileIdentity& created);

// The same for a file that the caller has opened and judged itself; `path`
// names it in the messages.
Status verify_sha256(const std::filesystem::path& path, std::string_view expected, Result<platform::ReadStream> opened);

}  // namespace ostrel
