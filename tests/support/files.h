#pragma once
// Whole-file reads and writes for tests that set up or inspect folders.

#include <filesystem>
#include <string>

namespace ostrel::test {

// The bytes of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to `path` (replacing what was there), creating the folders
// above it; throws when it cannot, so a test never runs on a half-made tree.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ostrel::test
