// libFuzzer target: arbitrary bytes as a .tar.gz archive. Inputs are gzip
// streams, so the tar reader and the unpack rules behind the decoder are
// reached whenever the fuzzer finds valid deflate data.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ostrel::fuzz::set_up_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::fuzz::extract_one(data, size, "input.tar.gz");
    return 0;
}
