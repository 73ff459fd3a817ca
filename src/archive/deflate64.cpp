/*
 * Decodes a deflate stream with a 64 KiB window, 16 extra bits on length code 285 and 32 distance
 * codes, as a pull Decoder. read drives a small state machine: read_block_header picks a stored,
 * fixed or dynamic block, and copy_stored and decode_symbol write output. A pending match in
 * copy_length_ and copy_distance_ is finished first on each call, so a read may stop mid-match or
 * mid-block and resume later. Every output byte also enters a 64 KiB ring window that matches copy
 * from. Input arrives through a 64-bit least-significant-first bit buffer refilled one byte at a
 * time.
 */
#include "archive/deflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ostrel::archive {
namespace {

// The mask works because the window size is a power of two. Positions grow without bound and are
// reduced with & kWindowMask on every access.
constexpr std::size_t kWindowSize = 65536;
constexpr std::size_t kWindowMask = kWindowSize - 1;
constexpr int kMaxCodeBits = 15;

// Indexed by length symbol minus 257. The last entry, symbol 285, is base 3 plus 16 extra bits,
// which covers lengths 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
    32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the 3-bit lengths of the code-length code are stored in a dynamic block
// header.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as one lookup table indexed by the next `bits`
// input bits (least significant first). An entry holds symbol << 4 | length;
// 0 marks a bit pattern that no code of an incomplete set starts.
struct HuffmanTable {
    std::vector<std::uint16_t> entries;
    int bits = 0;

    // False for a set of lengths that is over-subscribed.
    bool build(const std::uint8_t* lengths, std::size_t count) {
        std::array<int, kMaxCodeBits + 1> per_length{};
        // Lengths are at most 15 here: code-length lengths come from 3 bits, and the others come
        // from symbols below 16 or the fixed tables.
        for (std::size_t i = 0; i < count; ++i) per_length[lengths[i]]++;
        per_length[0] = 0;
        int left = 1;
        bits = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            // left counts the unused codes at each length. Three codes of length 1 give 2 - 3 = -1
            // and are refused, while an incomplete set is kept and its gaps stay 0.
            left = (left << 1) - per_length[len];
            if (left < 0) return false;
            if (per_length[len] > 0) bits = len;
        }
        if (bits == 0) bits = 1;  // no codes at all: every lookup fails
        entries.assign(std::size_t{1} << bits, 0);
        std::array<unsigned, kMaxCodeBits + 2> next_code{};
        unsigned code = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            // In canonical codes, the first code of each length follows the last code of the
            // shorter ones. For the lengths {1, 2, 2} this gives the codes 0, 10 and 11.
            code = (code + per_length[len - 1]) << 1;
            next_code[len] = code;
        }
        for (std::size_t sym = 0; sym < count; ++sym) {
            int len = lengths[sym];
            if (len == 0) continue;
            unsigned c = next_code[len]++;
            unsigned reversed = 0;
            // Codes are packed most significant bit first into a stream that is read least
            // significant bit first, so each code is reversed: 10 becomes 01. The entry is then
            // stored at every index whose low len bits match. With {1, 2, 2} and bits 2, the first
            // code fills indices 0 and 2, the second index 1 and the third index 3.
            for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
            auto entry = static_cast<std::uint16_t>((sym << 4) | static_cast<unsigned>(len));
            for (std::size_t i = reversed; i < entries.size(); i += std::size_t{1} << len) entries[i] = entry;
        }
        return true;
    }
};

class Deflate64Decoder final : public Decoder {
public:
    explicit Deflate64Decoder(ByteSource& source)
        : source_(source), input_(new std::uint8_t[kInputSize]), window_(new std::uint8_t[kWindowSize]) {}

    Result<std::size_t> read(std::uint8_t* out, std::size_t size) override {
        std::size_t produced = 0;
        while (produced < size) {
            if (copy_length_ > 0) {
                std::size_t n = std::min(copy_length_, size - produced);
                for (std::size_t i = 0; i < n; ++i) {
                    // Copying one byte at a time lets a match overlap its own output: distance 1
                    // and length 5 repeat the last byte five times. At distance 65536 the source
                    // slot is the one about to be written, and it is read first.
                    std::uint8_t b = window_[(window_pos_ - copy_distance_) & kWindowMask];
                    window_[window_pos_ & kWindowMask] = b;
                    ++window_pos_;
                    out[produced++] = b;
                }
                copy_length_ -= n;
                continue;
            }
            Status step;
            switch (state_) {
                case State::block_header: step = read_block_header(); break;
                case State::stored: step = copy_stored(out, size, produced); break;
                case State::huffman: step = decode_symbol(out, size, produced); break;
                // done returns what this call has made. Every later call then returns 0, the end
                // of the stream.
                case State::done: return produced;
            }
            if (!step) return Error{step.error()};
        }
        return produced;
    }

private:
    enum class State { block_header, stored, huffman, done };
    static constexpr std::size_t kInputSize = 16 * 1024;

    // ---- bits ----
    // Makes at least `count` bits (at most 32) available. false when the
    // input ends first; the bits that are there stay.
    Result<bool> fill(int count) {
        // bit_count_ is below count, which is at most 32, before each byte is added. So the 64-bit
        // buffer never holds more than 39 bits.
        while (bit_count_ < count) {
            if (input_pos_ == input_len_) {
                if (input_ended_) return false;
                auto n = source_.read(input_.get(), kInputSize);
                if (!n) return Error{n.error()};
                input_pos_ = 0;
                input_len_ = n.value();
                if (input_len_ == 0) {
                    input_ended_ = true;
                    return false;
                }
            }
            bit_buffer_ |= static_cast<std::uint64_t>(input_[input_pos_++]) << bit_count_;
            bit_count_ += 8;
        }
        return true;
    }
    Result<std::uint32_t> bits(int count) {
        if (count == 0) return std::uint32_t{0};
        auto ok = fill(count);
        if (!ok) return Error{ok.error()};
        if (!ok.value()) return Error{truncated()};
        auto v = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << count) - 1));
        bit_buffer_ >>= count;
        bit_count_ -= count;
        return v;
    }
    Result<unsigned> decode(const HuffmanTable& table) {
        auto ok = fill(table.bits);
        if (!ok) return Error{ok.error()};
        // Near the end of the input fewer bits than the table's width may be
        // left; the missing ones read as 0 and the code must fit in the rest.
        auto index = static_cast<std::size_t>(bit_buffer_ & ((std::uint64_t{1} << table.bits) - 1));
        std::uint16_t entry = table.entries[index];
        int len = entry & 15;
        // A zero entry is a pattern that no code of an incomplete set starts, since every real
        // entry has a length of at least 1.
        if (len == 0) return Error{"invalid Deflate64 code"};
        // A code longer than the bits really left means the stream was cut inside it.
        if (len > bit_count_) return Error{truncated()};
        bit_buffer_ >>= len;
        bit_count_ -= len;
        return static_cast<unsigned>(entry >> 4);
    }
    static const char* truncated() { return "unexpected end of Deflate64 stream"; }

    // ---- blocks ----
    Status read_block_header() {
        // The final block's flag is kept until that block ends. Only then does the next header
        // read stop the stream.
        if (last_block_) {
            state_ = State::done;
            return {};
        }
        auto header = bits(3);
        if (!header) return Error{header.error()};
        last_block_ = (header.value() & 1) != 0;
        switch (header.value() >> 1) {
            case 0: {
                // Stored: skip to the byte boundary; LEN and its complement.
                int drop = bit_count_ % 8;
                bit_buffer_ >>= drop;
                bit_count_ -= drop;
                auto len = bits(16);
                if (!len) return Error{len.error()};
                auto nlen = bits(16);
                if (!nlen) return Error{nlen.error()};
                // NLEN must be the ones' complement of LEN: LEN 5 needs NLEN 0xFFFA.
                if ((len.value() ^ 0xFFFFu) != nlen.value()) return Error{"invalid Deflate64 stored block length"};
                stored_left_ = len.value();
                state_ = State::stored;
                return {};
            }
            case 1: return use_fixed_tables();
            case 2: return read_dynamic_tables();
            default: return Error{"invalid Deflate64 block type"};
        }
    }

    Status use_fixed_tables() {
        std::array<std::uint8_t, 288> lit{};
        std::fill(lit.begin(), lit.begin() + 144, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        std::fill(lit.begin() + 280, lit.end(), 8);
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        // Fixed tables are valid by construction, so the build results are not checked. Symbols
        // 286 and 287 still decode, and decode_symbol refuses them as length codes.
        literal_table_.build(lit.data(), lit.size());
        distance_table_.build(dist.data(), dist.size());
        state_ = State::huffman;
        return {};
    }

    Status read_dynamic_tables() {
        auto hlit = bits(5);
        if (!hlit) return Error{hlit.error()};
        auto hdist = bits(5);
        if (!hdist) return Error{hdist.error()};
        auto hclen = bits(4);
        if (!hclen) return Error{hclen.error()};
        std::size_t literal_count = hlit.value() + 257;
        std::size_t distance_count = hdist.value() + 1;
        // Literal counts above 286 are refused. Distance counts reach at most 32, which
        // kDistanceBase covers.
        if (literal_count > 286) return Error{"invalid Deflate64 code lengths"};

        std::array<std::uint8_t, 19> cl_lengths{};
        for (std::size_t i = 0; i < hclen.value() + 4; ++i) {
            auto v = bits(3);
            if (!v) return Error{v.error()};
            cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v.value());
        }
        HuffmanTable cl_table;
        if (!cl_table.build(cl_lengths.data(), cl_lengths.size())) return Error{"invalid Deflate64 code lengths"};

        std::array<std::uint8_t, 286 + 32> lengths{};
        std::size_t total = literal_count + distance_count;
        // Literal and distance lengths are read as one run, so a repeat may cross from the literal
        // part into the distance part.
        for (std::size_t i = 0; i < total;) {
            auto sym = decode(cl_table);
            if (!sym) return Error{sym.error()};
            if (sym.value() < 16) {
                lengths[i++] = static_cast<std::uint8_t>(sym.value());
                continue;
            }
            std::uint8_t value = 0;
            std::uint32_t repeat = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18
            // writes 11 to 138 zeros. A repeat past the total is refused.
            if (sym.value() == 16) {
                if (i == 0) return Error{"invalid Deflate64 code lengths"};
                value = lengths[i - 1];
                auto r = bits(2);
                if (!r) return Error{r.error()};
                repeat = 3 + r.value();
            } else if (sym.value() == 17) {
                auto r = bits(3);
                if (!r) return Error{r.error()};
                repeat = 3 + r.value();
            } else {
                auto r = bits(7);
                if (!r) return Error{r.error()};
                repeat = 11 + r.value();
            }
            if (i + repeat > total) return Error{"invalid Deflate64 code lengths"};
            std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), repeat, value);
            i += repeat;
        }
        // The end-of-block symbol 256 must have a code, or no block could ever end.
        if (lengths[256] == 0) return Error{"invalid Deflate64 code lengths"};
        if (!literal_table_.build(lengths.data(), literal_count) ||
            !distance_table_.build(lengths.data() + literal_count, distance_count)) {
            return Error{"invalid Deflate64 code lengths"};
        }
        state_ = State::huffman;
        return {};
    }

    Status copy_stored(std::uint8_t* out, std::size_t size, std::size_t& produced) {
        // The block starts on a byte boundary, so the bit buffer holds whole
        // bytes only; they come before the rest of the input.
        while (stored_left_ > 0 && produced < size) {
            if (bit_count_ >= 8) {
                put(out, produced, static_cast<std::uint8_t>(bit_buffer_ & 0xFF));
                bit_buffer_ >>= 8;
                bit_count_ -= 8;
                --stored_left_;
                continue;
            }
            if (input_pos_ == input_len_) {
                // With the chunk used up, fill(8) reads the next chunk and moves one byte of it
                // into the bit buffer, which the next pass drains.
                auto ok = fill(8);
                if (!ok) return Error{ok.error()};
                if (!ok.value()) return Error{truncated()};
                continue;
            }
            std::size_t n = std::min({stored_left_, size - produced, input_len_ - input_pos_});
            for (std::size_t i = 0; i < n; ++i) put(out, produced, input_[input_pos_ + i]);
            input_pos_ += n;
            stored_left_ -= n;
        }
        // A call that fills the output leaves state_ at stored, so the next read carries on with
        // the same block.
        if (stored_left_ == 0) state_ = State::block_header;
        return {};
    }

    Status decode_symbol(std::uint8_t* out, std::size_t size, std::size_t& produced) {
        // Literals run in a tight loop; a match or the block's end leaves it.
        while (produced < size) {
            auto sym = decode(literal_table_);
            if (!sym) return Error{sym.error()};
            unsigned s = sym.value();
            if (s < 256) {
                put(out, produced, static_cast<std::uint8_t>(s));
                continue;
            }
            if (s == 256) {
                state_ = State::block_header;
                return {};
            }
            if (s > 285) return Error{"invalid Deflate64 length code"};
            // For example, symbol 265 is index 8: base 11 plus 1 extra bit, giving a length of 11
            // or 12.
            auto extra = bits(kLengthExtra[s - 257]);
            if (!extra) return Error{extra.error()};
            std::size_t length = kLengthBase[s - 257] + extra.value();
            auto dsym = decode(distance_table_);
            if (!dsym) return Error{dsym.error()};
            auto dextra = bits(kDistanceExtra[dsym.value()]);
            if (!dextra) return Error{dextra.error()};
            std::size_t distance = kDistanceBase[dsym.value()] + dextra.value();
            // A distance may not reach before the first decoded byte, which window_pos_ counts,
            // nor beyond the 64 KiB window. Distance symbol 31 with its 14 extra bits reaches up
            // to 65536.
            if (distance > window_pos_ || distance > kWindowSize) return Error{"invalid Deflate64 distance too far back"};
            // The match is only recorded here. read copies it, possibly across several calls.
            copy_length_ = length;
            copy_distance_ = distance;
            return {};
        }
        return {};
    }

    // Every literal and stored byte goes to the window as well as to the output, so later matches
    // can copy it.
    void put(std::uint8_t* out, std::size_t& produced, std::uint8_t b) {
        window_[window_pos_ & kWindowMask] = b;
        ++window_pos_;
        out[produced++] = b;
    }

    ByteSource& source_;
    std::unique_ptr<std::uint8_t[]> input_;
    std::size_t input_pos_ = 0;
    std::size_t input_len_ = 0;
    bool input_ended_ = false;
    std::uint64_t bit_buffer_ = 0;
    int bit_count_ = 0;

    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t window_pos_ = 0;  // bytes decoded so far
    std::size_t copy_length_ = 0;
    std::size_t copy_distance_ = 0;
    // Bytes of the current stored block still to be copied.
    std::size_t stored_left_ = 0;

    State state_ = State::block_header;
    bool last_block_ = false;
    HuffmanTable literal_table_;
    HuffmanTable distance_table_;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64_decoder(ByteSource& source) {
    return std::make_unique<Deflate64Decoder>(source);
}

}  // namespace ostrel::archive
