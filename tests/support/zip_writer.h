#pragma once
// Builds small zip archives in memory for tests that install or stage what
// a release service serves. Entries are stored (no compression); an entry
// may carry a Unix mode, as an archive made on a Unix system does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

struct ZipEntry {
    std::string name;  // "dir/" for a folder
    std::string data;
    std::optional<std::uint32_t> unix_mode;  // e.g. 0100755
};

std::string make_zip(const std::vector<ZipEntry>& entries);

// The SHA-256 of `bytes` as lower-case hexadecimal.
std::string sha256_hex(const std::string& bytes);

}  // namespace ostrel::test
