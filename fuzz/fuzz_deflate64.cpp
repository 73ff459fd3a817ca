// libFuzzer target: arbitrary bytes as a raw Deflate64 stream, decoded to
// its end or its first error. The zip path reaches this decoder only behind
// a valid local header and a matching method; here every input is a stream.
// Besides the sanitizers, it checks what the decoder promises its callers:
// no read hands out more bytes than asked for, and a stream that ended
// stays ended.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/deflate64.h"

namespace {

// The input, handed out in pieces of varying size so that the decoder's
// refills meet block and code boundaries at every offset.
class InputSource final : public ostrel::archive::ByteSource {
public:
    InputSource(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    ostrel::Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        const std::size_t piece = std::min({size, left_, step_});
        std::memcpy(buffer, data_, piece);
        data_ += piece;
        left_ -= piece;
        step_ = step_ % 61 + 1;
        return piece;
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
    std::size_t step_ = 7;
};

// A few bytes of input can stand for gigabytes of output; past this much the
// stream is taken as decoded far enough.
constexpr std::size_t kMaxOutput = std::size_t{8} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputSource source(data, size);
    const auto decoder = ostrel::archive::make_deflate64_decoder(source);
    std::array<std::uint8_t, 4099> buffer;
    std::size_t total = 0;
    std::size_t ask = 1;
    while (total < kMaxOutput) {
        const ostrel::Result<std::size_t> got = decoder->read(buffer.data(), ask);
        if (!got) {
            if (got.error().empty()) std::abort();
            return 0;
        }
        if (got.value() > ask) std::abort();
        if (got.value() == 0) {
            const ostrel::Result<std::size_t> again = decoder->read(buffer.data(), buffer.size());
            if (!again || again.value() != 0) std::abort();
            return 0;
        }
        total += got.value();
        ask = ask * 3 % buffer.size() + 1;
    }
    return 0;
}
