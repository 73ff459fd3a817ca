#pragma once
// Deflate64 ("enhanced deflate", zip method 9): deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3 to 65538) and distance
// codes 30 and 31 (distances up to 65536). No codec library ships it.

#include <memory>

#include "archive/codecs.h"

namespace ostrel::archive {

std::unique_ptr<Decoder> make_deflate64_decoder(ByteSource& source);

}  // namespace ostrel::archive
