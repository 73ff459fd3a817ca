#pragma once
// The harness shared by the archive fuzz targets: each input is written to a
// scratch file, extracted into scratch/parent/dest, and nothing may appear
// beside the destination, whatever the input held.

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>

#include "archive/archive.h"

namespace ostrel::fuzz {

namespace fs = std::filesystem;

inline fs::path& scratch_root() {
    static fs::path root;
    return root;
}

// A small file-size limit keeps a bomb from filling the disk or the time
// budget; a write past it fails like any other write. Run the targets with
// -handle_xfsz=0, or libFuzzer takes the limit for a crash.
inline void set_up_scratch() {
    std::random_device rd;
    scratch_root() = fs::temp_directory_path() / ("ostrel-fuzz-archive-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(scratch_root());
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{8 << 20, 8 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(scratch_root(), ec);
    });
}

inline void check_only(const fs::path& folder, const fs::path& a, const fs::path& b) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() != a && entry.path() != b) {
            std::fprintf(stderr, "written outside the destination: %s\n", entry.path().c_str());
            std::abort();
        }
    }
}

inline void extract_one(const std::uint8_t* data, std::size_t size, const char* archive_name) {
    const fs::path& root = scratch_root();
    fs::path archive = root / archive_name;
    fs::path parent = root / "parent";
    fs::path dest = parent / "dest";
    std::error_code ec;
    fs::remove_all(parent, ec);
    fs::create_directories(parent);
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    (void)ostrel::extract_archive(archive, dest);

    check_only(parent, dest, dest);
    check_only(root, archive, parent);
    fs::remove_all(parent, ec);
}

}  // namespace ostrel::fuzz
