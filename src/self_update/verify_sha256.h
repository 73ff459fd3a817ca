#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace ostrel {

// Checks that the file at `path` has the published SHA-256 digest `expected`
// (hexadecimal, either letter case, surrounding white space allowed). The file
// is streamed, never held in memory as a whole.
Status verify_sha256(const std::filesystem::path& path, std::string_view expected);

}  // namespace ostrel
