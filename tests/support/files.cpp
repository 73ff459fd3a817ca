/*
 * Whole-file helpers for tests. Reads give the bytes or nothing, writes throw on failure, and the
 * nested-folder helpers build very deep trees one mkdir at a time.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrel::test {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer first, so a failure that only shows on flush is still caught by
    // the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path nested_folders(int levels) {
    std::filesystem::path nested;
    for (int i = 0; i < levels; ++i) nested /= "d";
    return nested;
}

std::filesystem::path make_nested_folders(const std::filesystem::path& base, int levels) {
    std::filesystem::create_directories(base);
    std::string path = base.string();
    for (int i = 0; i < levels; ++i) {
        // An already existing level is accepted, so the call can be repeated on the same base.
        path += "/d";
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + path);
    }
    return path;
}

}  // namespace ostrel::test
