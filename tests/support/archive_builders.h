/*
 * Each compressor wraps its library in a single call with one output buffer and throws
 * std::runtime_error when the library reports anything but a finished result. build_zip turns
 * ZipItem descriptions and ZipOptions into local records, a central directory and end records,
 * taking each entry's compressed bytes from compressed_for. tar_header, pax_header and
 * gnu_long_header each return pieces padded to 512 bytes, which a test lists in order and
 * build_tar joins and terminates. random_bytes, tree and Scratch supply file contents, a per-test
 * folder and a way to compare an extracted tree.
 */
#pragma once
// Builds zip, tar and gzip bytes in memory for the archive tests, so that
// each test shows the exact archive it feeds in: names, flags, methods and
// damage that no archiving tool would write on request.

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include "support/files.h"
#include "support/scratch.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::test {

namespace fs = std::filesystem;

// The CRC-32 of zip and gzip, from the library the archive code computes it
// with; every archive the tests build takes it from here.
inline std::uint32_t crc32_of(const std::string& data) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// ---- codecs ----------------------------------------------------------------

inline std::string isal_compress(const std::string& data, bool gzip) {
    isal_zstream s;
    isal_deflate_init(&s);
    s.gzip_flag = gzip ? IGZIP_GZIP : IGZIP_DEFLATE;
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    // The output buffer is the input plus half plus 1024 bytes, so 1000 bytes of input get 2524.
    // There is one deflate call with end_of_stream set, so if the result does not fit, the state
    // is not ZSTATE_END and the call throws instead of returning truncated output.
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<std::uint32_t>(data.size());
    s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s.avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_deflate(&s) != COMP_OK || s.internal_state.state != ZSTATE_END) throw std::runtime_error("deflate");
    out.resize(s.total_out);
    return out;
}
inline std::string deflate_raw(const std::string& data) { return isal_compress(data, false); }
inline std::string gzip(const std::string& data) { return isal_compress(data, true); }

inline std::string bzip2_compress(const std::string& data) {
    // The bound is the input plus one percent plus 700 bytes. The arguments after the input are
    // block size 9, verbosity 0 and work factor 0.
    std::string out(data.size() + data.size() / 100 + 700, '\0');
    unsigned size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                 static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2");
    }
    out.resize(size);
    return out;
}

// This consumes an encoder that has already been set up, whether raw or xz. A single LZMA_FINISH
// call must reach LZMA_STREAM_END within input plus 64 KiB of output.
inline std::string lzma_run(lzma_stream& s, const std::string& data) {
    std::string out(data.size() + 65536, '\0');
    s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s.avail_out = out.size();
    lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    // The output size is taken before lzma_end. lzma_end runs before the result check, so the
    // encoder is released on failure too.
    std::size_t produced = out.size() - s.avail_out;
    lzma_end(&s);
    if (rc != LZMA_STREAM_END) throw std::runtime_error("lzma");
    out.resize(produced);
    return out;
}

// Zip's LZMA layout: version 9.20, properties size 5, properties, raw data;
// with or without the end marker (general-purpose flag bit 1 says which).
inline std::string zip_lzma_compress(const std::string& data, bool end_marker) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    // The dictionary is capped at 64 KiB whatever the preset chose.
    opt.dict_size = 1 << 16;
    opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    // The properties are encoded through a plain LZMA1 filter that shares opt, while the encoder
    // itself uses LZMA1EXT, so only ext_flags decides whether the end marker is written.
    lzma_filter plain = {LZMA_FILTER_LZMA1, &opt};
    if (lzma_properties_encode(&plain, props) != LZMA_OK) throw std::runtime_error("lzma props");
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
    std::string out("\x09\x14\x05\x00", 4);
    out.append(reinterpret_cast<const char*>(props), 5);
    return out + lzma_run(s, data);
}

inline std::string xz_compress(const std::string& data) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC64) != LZMA_OK) throw std::runtime_error("xz encoder");
    return lzma_run(s, data);
}

inline std::string zstd_compress(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

// ---- zip -------------------------------------------------------------------

struct ZipItem {
    std::string name;
    std::string data;                   // the decoded content
    std::uint16_t method = 0;
    std::optional<std::string> payload = std::nullopt;  // compressed bytes; made from data by method when unset
    std::uint16_t flags = 0;
    std::uint16_t made_by = 0x0014;     // MS-DOS host
    std::uint32_t external = 0;
    std::uint32_t dos_date_time = 0;    // time in the low half, date in the high half
    std::optional<std::uint32_t> crc = std::nullopt;  // a recorded CRC-32 other than the data's
    bool descriptor = false;            // sizes and CRC after the data, zeros in the local header
    // An entry that only the central directory lists: no local header or
    // data of its own, its record pointing at `central_offset` instead.
    bool local_record = true;
    std::optional<std::uint64_t> central_offset = std::nullopt;
};

struct ZipOptions {
    bool zip64 = false;        // ZIP64 end records and extra fields with all-ones markers
    std::string prefix;        // bytes in front of the archive
    std::string comment;
};

inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

// An explicit payload wins, even when it does not match data, so tests can feed damaged streams.
// Otherwise the method picks the codec, and stored (0) and any unlisted method both copy data
// unchanged.
inline std::string compressed_for(const ZipItem& item) {
    if (item.payload) return *item.payload;
    switch (item.method) {
        case 0: return item.data;
        case 8: return deflate_raw(item.data);
        case 12: return bzip2_compress(item.data);
        case 14: return zip_lzma_compress(item.data, (item.flags & 2) != 0);
        case 93: return zstd_compress(item.data);
        case 95: return xz_compress(item.data);
        default: return item.data;
    }
}

inline std::string build_zip(const std::vector<ZipItem>& items, const ZipOptions& options = {}) {
    std::string out = options.prefix;
    std::string central;
    // Every offset written, whether for local headers or the central directory, is counted from
    // the end of the prefix. A 10-byte prefix still gives the first entry offset 0.
    const std::size_t base = options.prefix.size();
    for (const ZipItem& item : items) {
        std::string payload = compressed_for(item);
        // The recorded CRC always comes from data, not payload, unless crc overrides it.
        std::uint32_t crc = item.crc.value_or(crc32_of(item.data));
        // This is taken before this item's local record is appended. So an entry with local_record
        // false and no central_offset points where the next entry's local header will start.
        std::uint64_t offset = item.central_offset.value_or(out.size() - base);
        // Bit 3 (value 8) is forced on for a data descriptor, on top of whatever bits the item
        // sets.
        std::uint16_t flags = static_cast<std::uint16_t>(item.flags | (item.descriptor ? 8 : 0));
        bool z = options.zip64;
        std::string local;
        std::string local_extra;
        // This is the ZIP64 extra block (id 1, 16 bytes): uncompressed then compressed size. Both
        // are zero when a descriptor carries the real sizes.
        if (z) {
            put16(local_extra, 1);
            put16(local_extra, 16);
            put64(local_extra, item.descriptor ? 0 : item.data.size());
            put64(local_extra, item.descriptor ? 0 : payload.size());
        }
        put32(local, 0x04034b50);
        put16(local, z ? 45 : 20);
        put16(local, flags);
        put16(local, item.method);
        put32(local, item.dos_date_time);
        put32(local, item.descriptor ? 0 : crc);
        // In ZIP64 mode both sizes become the all-ones marker, even for tiny entries, which sends
        // readers to the extra field.
        put32(local, z ? 0xFFFFFFFF : item.descriptor ? 0 : static_cast<std::uint32_t>(payload.size()));
        put32(local, z ? 0xFFFFFFFF : item.descriptor ? 0 : static_cast<std::uint32_t>(item.data.size()));
        put16(local, static_cast<std::uint32_t>(item.name.size()));
        put16(local, static_cast<std::uint32_t>(local_extra.size()));
        local += item.name;
        local += local_extra;
        local += payload;
        if (item.descriptor) {
            put32(local, 0x08074b50);
            put32(local, crc);
            // A ZIP64 descriptor carries 8-byte sizes, and the compressed size comes first, as in
            // the header fields.
            if (z) {
                put64(local, payload.size());
                put64(local, item.data.size());
            } else {
                put32(local, static_cast<std::uint32_t>(payload.size()));
                put32(local, static_cast<std::uint32_t>(item.data.size()));
            }
        }
        if (item.local_record) out += local;
        std::string extra;
        // The central extra block is 24 bytes: uncompressed size, compressed size, then local
        // header offset.
        if (z) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, item.data.size());
            put64(extra, payload.size());
            put64(extra, offset);
        }
        put32(central, 0x02014b50);
        put16(central, item.made_by);
        put16(central, z ? 45 : 20);
        put16(central, flags);
        put16(central, item.method);
        put32(central, item.dos_date_time);
        put32(central, crc);
        put32(central, z ? 0xFFFFFFFF : static_cast<std::uint32_t>(payload.size()));
        put32(central, z ? 0xFFFFFFFF : static_cast<std::uint32_t>(item.data.size()));
        put16(central, static_cast<std::uint32_t>(item.name.size()));
        put16(central, static_cast<std::uint32_t>(extra.size()));
        // These are, in order, the comment length, the starting disk number and the internal
        // attributes, all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, item.external);
        put32(central, z ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
        central += item.name;
        central += extra;
    }
    // central.size() below is the byte length of the directory, not an entry count.
    std::uint64_t central_offset = out.size() - base;
    out += central;
    if (options.zip64) {
        std::uint64_t record_offset = out.size() - base;
        put32(out, 0x06064b50);
        // 44 is the record's length after this size field: two versions, two disk numbers, two
        // counts, directory size and offset.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, items.size());
        put64(out, items.size());
        put64(out, central.size());
        put64(out, central_offset);
        // This is the locator: disk 0, the ZIP64 record's offset from the prefix end, and 1 total
        // disk.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // In ZIP64 mode the counts, size and offset become all-ones markers so readers use the ZIP64
    // record.
    put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(central_offset));
    put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

// ---- tar -------------------------------------------------------------------

struct TarItem {
    std::string name;
    char type = '0';
    std::string data = {};
    std::string link = {};
    std::uint32_t mode = 0644;
    // A fixed default timestamp keeps headers byte-identical between runs.
    std::uint64_t mtime = 1600000000;
    bool ustar = true;  // false: an old-style header without the ustar magic
    bool gnu = false;   // GNU tar's magic ("ustar  "), which its long names come with
};

inline void put_octal(char* field, std::size_t width, std::uint64_t value) {
    // width - 1 octal digits and a NUL, as tar writes numbers.
    for (std::size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    field[width - 1] = '\0';
}

inline std::string tar_header(const TarItem& item) {
    char h[512];
    std::memset(h, 0, sizeof h);
    // Names and link targets longer than 100 bytes are cut. Longer names need a pax or GNU
    // long-name entry in front.
    std::memcpy(h, item.name.data(), std::min<std::size_t>(item.name.size(), 100));
    put_octal(h + 100, 8, item.mode);
    // Owner and group ids are always 1000.
    put_octal(h + 108, 8, 1000);
    put_octal(h + 116, 8, 1000);
    put_octal(h + 124, 12, item.data.size());
    put_octal(h + 136, 12, item.mtime);
    h[156] = item.type;
    std::memcpy(h + 157, item.link.data(), std::min<std::size_t>(item.link.size(), 100));
    if (item.gnu) {
        // The 8 bytes include the terminating NUL, so the GNU magic fills both the magic and
        // version fields. gnu takes precedence over ustar.
        std::memcpy(h + 257, "ustar  ", 8);
    } else if (item.ustar) {
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
    }
    // The checksum is summed with its own field counted as eight spaces. It is then stored as six
    // octal digits, a NUL and a space.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    put_octal(h + 148, 7, sum);
    h[155] = ' ';
    std::string out(h, sizeof h);
    out += item.data;
    // Data is padded to a 512-byte boundary. 700 bytes get (512 - 188) % 512 = 324 zeros, and 0 or
    // 512 bytes get none.
    out.append((512 - item.data.size() % 512) % 512, '\0');
    return out;
}

// A pax extended header carrying `key=value` for the entry that follows.
inline std::string pax_header(const std::string& key, const std::string& value) {
    std::string body = " " + key + "=" + value + "\n";
    std::size_t len = body.size();
    std::string record;
    // The length prefix counts its own digits, so this grows the digit count until the total
    // matches. Body " path=a\n" (8) gives "9 path=a\n". A 9-byte body fails with "10" (11 ≠ 10)
    // and settles on "11".
    for (std::size_t digits = 1;; ++digits) {
        record = std::to_string(len + digits) + body;
        if (record.size() == len + digits) break;
    }
    return tar_header({"PaxHeaders/x", 'x', record});
}

// A GNU long-name ('L') or long-link ('K') entry for the entry that follows.
inline std::string gnu_long_header(char type, const std::string& value) {
    // The NUL is part of the data and so counted in the size field.
    TarItem item{"././@LongLink", type, value + std::string(1, '\0')};
    item.gnu = true;
    return tar_header(item);
}

inline std::string build_tar(const std::vector<std::string>& headers_and_entries) {
    std::string out;
    for (const auto& part : headers_and_entries) out += part;
    // Two zero blocks of 512 bytes end the archive. The parts are joined exactly as given, so
    // order and any damage are up to the test.
    out.append(1024, '\0');
    return out;
}

// ---- files -----------------------------------------------------------------

inline std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    // Only the low byte of each generator output is kept. The same seed always yields the same
    // bytes.
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Every path below `root`, relative to it, links not followed.
inline std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // The set sorts the paths and generic_string uses '/'. A missing root throws filesystem_error.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        out.insert(fs::relative(it->path(), root).generic_string());
    }
    return out;
}

// A fresh folder for one test: scratch/archive files beside scratch/dest.
class Scratch {
public:
    const fs::path& root() const { return folder_.path(); }
    // This is only a path. Nothing here creates dest.
    fs::path dest() const { return folder_ / "dest"; }
    // The file is written straight under the folder root, and its full path is returned to pass to
    // the code under test.
    fs::path put(const std::string& name, const std::string& bytes) const {
        write_file(folder_ / name, bytes);
        return folder_ / name;
    }

private:
    ScratchFolder folder_{"ostrel-archive-test"};
};

}  // namespace ostrel::test
