// libFuzzer target: arbitrary bytes as a .zip archive.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ostrel::fuzz::set_up_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::fuzz::extract_one(data, size, "input.zip");
    return 0;
}
