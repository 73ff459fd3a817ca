// ostrel-sha256-bench FILE DIGEST: verifies FILE against DIGEST as the launcher
// does; exit code 0 on a match.
#include <cstdio>

#include "digest/verify_sha256.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE DIGEST\n", argv[0]);
        return 2;
    }
    ostrel::Status result = ostrel::verify_sha256(argv[1], argv[2]);
    if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
    return result ? 0 : 1;
}
