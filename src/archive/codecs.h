#pragma once
// Stream decoders over the codec libraries, each owning its library stream
// (freed by the destructor), behind one pull interface: a decoder reads
// compressed bytes from a ByteSource as it needs them and hands out decoded
// bytes until its stream ends.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/result.h"

namespace ostrel::archive {

// Compressed input. read gives 0 bytes only at the end of the input.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) = 0;
};

// Decoded output. read gives 0 bytes only at the end of the stream; input that
// ends before the stream does is a read failure.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) = 0;
};

// The most memory that one decoder may take for its window or dictionary.
// Archives that need more are refused rather than exhausting the machine.
inline constexpr std::uint64_t kDecoderMemoryLimit = std::uint64_t{1} << 30;

// Raw deflate (ISA-L).
std::unique_ptr<Decoder> make_deflate_decoder(ByteSource& source);
// The first member of a gzip stream (ISA-L); its trailer is checked, and
// nothing after it is read.
std::unique_ptr<Decoder> make_gzip_decoder(ByteSource& source);
// A bzip2 stream (libbzip2).
std::unique_ptr<Decoder> make_bzip2_decoder(ByteSource& source);
// Zip's LZMA data: a 4-byte version and size header, the LZMA properties,
// then raw LZMA data of `uncompressed_size` bytes, with or without an end
// marker (liblzma).
std::unique_ptr<Decoder> make_zip_lzma_decoder(ByteSource& source, std::uint64_t uncompressed_size);
// An XZ stream (liblzma).
std::unique_ptr<Decoder> make_xz_decoder(ByteSource& source);
// One or more Zstandard frames (libzstd).
std::unique_ptr<Decoder> make_zstd_decoder(ByteSource& source);

// The CRC-32 of zip and gzip, continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace ostrel::archive
