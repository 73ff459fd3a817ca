// ostrel-extract-bench ARCHIVE DESTINATION
// Extracts ARCHIVE with the launcher's own code, as the install and
// self-update jobs do. Prints the failure text to standard error and exits 1
// on failure.

#include <cstdio>

#include "archive/archive.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION\n", argv[0]);
        return 2;
    }
    ostrel::Status result = ostrel::extract_archive(argv[1], argv[2]);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
