/*
 * Wraps the deflate, gzip, bzip2, LZMA, XZ and Zstandard libraries as pull decoders behind the
 * Decoder interface. Each decoder owns an InputBuffer that reads compressed bytes from its
 * ByteSource in chunks, and only once the previous chunk is used up. Each read hands the library
 * the unconsumed bytes and the caller's output buffer, then advances the buffer by what the
 * library took. A read call loops until it has produced at least one byte, the stream has ended,
 * or the input has run out first, which is an error. A setup failure in a constructor is kept and
 * reported by the first read.
 */
#include "archive/codecs.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ostrel::archive {
namespace {

// Below the allocator's mmap threshold, so that the buffer of one entry is
// reused for the next instead of being mapped and unmapped each time.
constexpr std::size_t kInputBufferSize = 64 * 1024;

// The compressed bytes a decoder has read from its source but not consumed.
class InputBuffer {
public:
    // The buffer is allocated once per decoder. pos_ and len_ mark the unconsumed bytes, and
    // ended_ stays set for good once the source reads 0 bytes.
    explicit InputBuffer(ByteSource& source)
        : source_(source), data_(new std::uint8_t[kInputBufferSize]) {}

    // Reads more input when everything read so far has been consumed.
    Status refill_if_empty() {
        if (pos_ < len_ || ended_) return {};
        auto n = source_.read(data_.get(), kInputBufferSize);
        if (!n) return Error{n.error()};
        pos_ = 0;
        len_ = n.value();
        ended_ = len_ == 0;
        return {};
    }
    // Reads exactly `size` bytes into `out`; false when the input ends first.
    Result<bool> take(std::uint8_t* out, std::size_t size) {
        while (size > 0) {
            if (auto s = refill_if_empty(); !s) return Error{s.error()};
            if (available() == 0) return false;
            std::size_t n = std::min(size, available());
            std::memcpy(out, next(), n);
            consume(n);
            out += n;
            size -= n;
        }
        return true;
    }

    std::uint8_t* next() { return data_.get() + pos_; }
    std::size_t available() const { return len_ - pos_; }
    void consume(std::size_t n) { pos_ += n; }
    // True only when the source has reported its end and no byte read from it is left unconsumed.
    // A decoder uses this to tell truncated input apart from a pause for more input.
    bool ended() const { return ended_ && pos_ == len_; }

private:
    ByteSource& source_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool ended_ = false;
};

// ---- deflate and gzip (ISA-L) ----------------------------------------------

std::string isal_error_text(int code) {
    // Any code not listed, including other negative ISA-L codes, reads as a generic corrupt
    // stream.
    switch (code) {
        case ISAL_INVALID_BLOCK: return "invalid deflate block";
        case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
        case ISAL_INVALID_LOOKBACK: return "invalid deflate distance";
        case ISAL_INVALID_WRAPPER: return "invalid gzip header";
        case ISAL_UNSUPPORTED_METHOD: return "unsupported gzip compression method";
        case ISAL_INCORRECT_CHECKSUM: return "gzip checksum mismatch";
        default: return "corrupt deflate stream";
    }
}

class IsalInflateDecoder final : public Decoder {
public:
    IsalInflateDecoder(ByteSource& source, std::uint32_t wrapper)
        // Left uninitialised on purpose: isal_inflate_init sets up what it needs,
        // and clearing all 85 KiB for every small entry costs more than it reads.
        : input_(source), state_(new inflate_state), gzip_(wrapper == ISAL_GZIP) {
        isal_inflate_init(state_.get());
        state_->crc_flag = wrapper;
    }

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        if (finished_ || size == 0) return std::size_t{0};
        // avail_in and avail_out are 32-bit, so the output request is clamped. The input held is
        // at most kInputBufferSize and always fits.
        size = std::min<std::size_t>(size, UINT32_MAX);
        for (;;) {
            if (auto s = input_.refill_if_empty(); !s) return Error{s.error()};
            std::size_t in_before = input_.available();
            state_->next_in = input_.next();
            state_->avail_in = static_cast<std::uint32_t>(in_before);
            state_->next_out = buffer;
            state_->avail_out = static_cast<std::uint32_t>(size);
            int rc = isal_inflate(state_.get());
            std::size_t consumed = in_before - state_->avail_in;
            std::size_t produced = size - state_->avail_out;
            input_.consume(consumed);
            if (rc < 0) return Error{isal_error_text(rc)};
            // ISAL_BLOCK_FINISH marks the end of the stream. finished_ then makes every later read
            // return 0 without touching the input.
            if (state_->block_state == ISAL_BLOCK_FINISH) {
                finished_ = true;
                return produced;
            }
            if (produced > 0) return produced;
            if (input_.ended()) {
                return Error{gzip_ ? "unexpected end of gzip stream" : "unexpected end of deflate stream"};
            }
            // The library took nothing and gave nothing although input was waiting, so looping
            // again would never make progress.
            if (consumed == 0 && input_.available() > 0) return Error{"corrupt deflate stream"};
        }
    }

private:
    InputBuffer input_;
    std::unique_ptr<inflate_state> state_;
    bool gzip_;
    bool finished_ = false;
};

// ---- bzip2 -----------------------------------------------------------------

class Bzip2Decoder final : public Decoder {
public:
    // Zeroing leaves the allocator fields null, so libbzip2 uses its defaults. The init arguments
    // are verbosity 0 and small 0, the faster decoding mode that uses more memory. A failed init
    // cannot be returned from a constructor, so read reports it.
    explicit Bzip2Decoder(ByteSource& source) : input_(source) {
        std::memset(&stream_, 0, sizeof stream_);
        initialised_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    }
    ~Bzip2Decoder() override {
        if (initialised_) BZ2_bzDecompressEnd(&stream_);
    }
    // A copy would leave two objects that both call BZ2_bzDecompressEnd on one library state.
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        if (!initialised_) return Error{"bzip2 decoder could not be set up"};
        if (finished_ || size == 0) return std::size_t{0};
        size = std::min<std::size_t>(size, UINT32_MAX);
        for (;;) {
            if (auto s = input_.refill_if_empty(); !s) return Error{s.error()};
            std::size_t in_before = input_.available();
            stream_.next_in = reinterpret_cast<char*>(input_.next());
            stream_.avail_in = static_cast<unsigned>(in_before);
            stream_.next_out = reinterpret_cast<char*>(buffer);
            stream_.avail_out = static_cast<unsigned>(size);
            int rc = BZ2_bzDecompress(&stream_);
            input_.consume(in_before - stream_.avail_in);
            std::size_t produced = size - stream_.avail_out;
            // BZ_STREAM_END is checked before the BZ_OK test because it is a success code that
            // comes with the last bytes of output.
            if (rc == BZ_STREAM_END) {
                finished_ = true;
                return produced;
            }
            if (rc != BZ_OK) return Error{rc == BZ_MEM_ERROR ? "bzip2 decoder out of memory" : "corrupt bzip2 stream"};
            if (produced > 0) return produced;
            if (input_.ended()) return Error{"unexpected end of bzip2 stream"};
        }
    }

private:
    InputBuffer input_;
    bz_stream stream_;
    bool initialised_ = false;
    bool finished_ = false;
};

// ---- LZMA and XZ (liblzma) -------------------------------------------------

std::string lzma_error_text(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "LZMA decoder out of memory";
        case LZMA_MEMLIMIT_ERROR: return "LZMA data needs more memory than allowed";
        case LZMA_FORMAT_ERROR: return "not an XZ stream";
        case LZMA_OPTIONS_ERROR: return "unsupported LZMA options";
        case LZMA_BUF_ERROR: return "unexpected end of LZMA stream";
        default: return "corrupt LZMA stream";
    }
}

class LzmaStream {
public:
    LzmaStream() = default;
    // LZMA_STREAM_INIT gives liblzma a known empty state, so the destructor can end the stream
    // whether or not a decoder was ever set up on it.
    ~LzmaStream() { lzma_end(&stream_); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    lzma_stream* get() { return &stream_; }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// Shared by the zip LZMA and XZ decoders once liblzma's stream is set up.
Result<std::size_t> run_lzma(lzma_stream* stream, InputBuffer& input, bool& finished,
                             std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        if (auto s = input.refill_if_empty(); !s) return Error{s.error()};
        std::size_t in_before = input.available();
        stream->next_in = input.next();
        stream->avail_in = in_before;
        stream->next_out = buffer;
        stream->avail_out = size;
        // Once the source has ended, LZMA_FINISH tells liblzma that no more input will come, so a
        // stream that is cut short ends in an error code rather than a wait.
        lzma_ret rc = lzma_code(stream, input.ended() ? LZMA_FINISH : LZMA_RUN);
        input.consume(in_before - stream->avail_in);
        std::size_t produced = size - stream->avail_out;
        if (rc == LZMA_STREAM_END) {
            finished = true;
            return produced;
        }
        if (rc != LZMA_OK) return Error{lzma_error_text(rc)};
        if (produced > 0) return produced;
        // With the source ended, no input left and no output made, another pass could change
        // nothing, so the stream is reported as cut short.
        if (input.ended() && in_before == 0) return Error{"unexpected end of LZMA stream"};
    }
}

class ZipLzmaDecoder final : public Decoder {
public:
    ZipLzmaDecoder(ByteSource& source, std::uint64_t uncompressed_size)
        : input_(source), uncompressed_size_(uncompressed_size) {}

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        if (finished_ || size == 0) return std::size_t{0};
        // The header and properties are read on the first read rather than in the constructor, so
        // constructing a decoder never touches the source.
        if (!started_) {
            if (auto s = start(); !s) return Error{s.error()};
            started_ = true;
        }
        return run_lzma(stream_.get(), input_, finished_, buffer, size);
    }

private:
    Status start() {
        std::uint8_t header[4];
        auto got = input_.take(header, sizeof header);
        if (!got) return Error{got.error()};
        if (!got.value()) return Error{"unexpected end of LZMA stream"};
        // Bytes 0 and 1 of the header hold the version and are not checked. Bytes 2 and 3 are the
        // little-endian size of the properties, which must be 5.
        std::size_t props_size = header[2] | (header[3] << 8);
        if (props_size != 5) return Error{"unsupported LZMA properties"};
        std::uint8_t props[5];
        got = input_.take(props, sizeof props);
        if (!got) return Error{got.error()};
        if (!got.value()) return Error{"unexpected end of LZMA stream"};

        // The first property byte packs (pb * 5 + lp) * 9 + lc, so it must be below 225. For
        // example, 93 gives lc 3, lp 0 and pb 2.
        unsigned lclppb = props[0];
        if (lclppb >= 9 * 5 * 5) return Error{"unsupported LZMA properties"};
        std::memset(&options_, 0, sizeof options_);
        options_.lc = lclppb % 9;
        options_.lp = (lclppb / 9) % 5;
        options_.pb = lclppb / 45;
        std::uint64_t dict = props[1] | (props[2] << 8) | (props[3] << 16) |
                             (static_cast<std::uint64_t>(props[4]) << 24);
        // The decoder never looks further back than the entry is long, so a
        // larger dictionary would only be memory that is never used.
        dict = std::min(dict, std::max<std::uint64_t>(uncompressed_size_, LZMA_DICT_SIZE_MIN));
        // After the clamp, only an entry larger than kDecoderMemoryLimit can need more than that
        // limit. For example, a 1000-byte entry that asks for an 8 MiB dictionary gets
        // LZMA_DICT_SIZE_MIN instead.
        if (dict > kDecoderMemoryLimit) return Error{lzma_error_text(LZMA_MEMLIMIT_ERROR)};
        options_.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(dict, LZMA_DICT_SIZE_MIN));
        // The end-marker flag plus the known size let the raw decoder stop either at an end marker
        // or after exactly uncompressed_size_ bytes.
        options_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options_.ext_size_low = static_cast<std::uint32_t>(uncompressed_size_);
        options_.ext_size_high = static_cast<std::uint32_t>(uncompressed_size_ >> 32);

        // The filter list is terminated by an LZMA_VLI_UNKNOWN entry, as liblzma expects.
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret rc = lzma_raw_decoder(stream_.get(), filters);
        if (rc != LZMA_OK) return Error{lzma_error_text(rc)};
        return {};
    }

    InputBuffer input_;
    LzmaStream stream_;
    lzma_options_lzma options_{};
    std::uint64_t uncompressed_size_;
    bool started_ = false;
    bool finished_ = false;
};

class XzDecoder final : public Decoder {
public:
    explicit XzDecoder(ByteSource& source) : input_(source) {
        // Flags 0 decode a single XZ stream, with the memory limit as the only bound. The setup
        // result is kept so that read can report a failure.
        setup_ = lzma_stream_decoder(stream_.get(), kDecoderMemoryLimit, 0);
    }

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        if (setup_ != LZMA_OK) return Error{lzma_error_text(setup_)};
        if (finished_ || size == 0) return std::size_t{0};
        return run_lzma(stream_.get(), input_, finished_, buffer, size);
    }

private:
    InputBuffer input_;
    LzmaStream stream_;
    lzma_ret setup_;
    bool finished_ = false;
};

// ---- Zstandard -------------------------------------------------------------

struct ZstdFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

class ZstdDecoder final : public Decoder {
public:
    explicit ZstdDecoder(ByteSource& source) : input_(source), context_(ZSTD_createDCtx()) {
        if (context_) {
            unsigned log = 0;
            while ((std::uint64_t{1} << (log + 1)) <= kDecoderMemoryLimit) ++log;
            ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, static_cast<int>(log));
        }
    }

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        if (!context_) return Error{"Zstandard decoder could not be set up"};
        if (size == 0) return std::size_t{0};
        for (;;) {
            if (auto s = input_.refill_if_empty(); !s) return Error{s.error()};
            // Frames may follow one another. The stream ends only when a frame has finished and
            // the input holds nothing more, so empty input, or input that ends mid-frame, is an
            // error.
            if (frame_done_ && input_.ended()) return std::size_t{0};
            ZSTD_inBuffer in{input_.next(), input_.available(), 0};
            ZSTD_outBuffer out{buffer, size, 0};
            std::size_t rc = ZSTD_decompressStream(context_.get(), &out, &in);
            input_.consume(in.pos);
            if (ZSTD_isError(rc)) return Error{std::string("corrupt Zstandard stream: ") + ZSTD_getErrorName(rc)};
            // A return of 0 means the current frame is complete and flushed. Decoding a later
            // frame clears the flag again.
            frame_done_ = rc == 0;
            if (out.pos > 0) return out.pos;
            if (input_.ended() && !frame_done_) return Error{"unexpected end of Zstandard stream"};
        }
    }

private:
    InputBuffer input_;
    std::unique_ptr<ZSTD_DCtx, ZstdFree> context_;
    bool frame_done_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate_decoder(ByteSource& source) {
    // Raw deflate and gzip share one decoder class. The wrapper value, stored as crc_flag, decides
    // whether ISA-L also handles the gzip header and trailer.
    return std::make_unique<IsalInflateDecoder>(source, ISAL_DEFLATE);
}
std::unique_ptr<Decoder> make_gzip_decoder(ByteSource& source) {
    return std::make_unique<IsalInflateDecoder>(source, ISAL_GZIP);
}
std::unique_ptr<Decoder> make_bzip2_decoder(ByteSource& source) {
    return std::make_unique<Bzip2Decoder>(source);
}
std::unique_ptr<Decoder> make_zip_lzma_decoder(ByteSource& source, std::uint64_t uncompressed_size) {
    return std::make_unique<ZipLzmaDecoder>(source, uncompressed_size);
}
std::unique_ptr<Decoder> make_xz_decoder(ByteSource& source) {
    return std::make_unique<XzDecoder>(source);
}
std::unique_ptr<Decoder> make_zstd_decoder(ByteSource& source) {
    return std::make_unique<ZstdDecoder>(source);
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    // Uses ISA-L's reflected gzip CRC-32, so a running value can be fed back in chunk by chunk.
    return crc32_gzip_refl(crc, data, size);
}

}  // namespace ostrel::archive
