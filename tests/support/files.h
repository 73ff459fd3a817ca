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

// `levels` folder names one below the other ("d/d/.../d"): below a folder,
// a tree deeper than a process may usually hold descriptors for.
std::filesystem::path nested_folders(int levels);

// Makes base / nested_folders(levels) and the folders above it, as
// create_directories would if it took paths that long (the standard
// library's refuses a couple of thousand characters); gives that folder.
// Throws when it cannot.
std::filesystem::path make_nested_folders(const std::filesystem::path& base, int levels);

}  // namespace ostrel::test
