/*
 * Reads a Zip archive's central directory and hands out decoded, checked entry data.
 * ZipReader::open finds the end record near the file's end, taking ZIP64 records in its place
 * where a locator precedes it. It then works out how many bytes were prepended to the archive,
 * parses each announced central header into a ZipEntryInfo, and reads local headers to find where
 * each entry's data starts. Archives whose entries overlap are refused. open_entry then builds a
 * ZipEntryReader over a window of the one shared InputFile and picks a decoder by method; that
 * reader caps output at the recorded size and checks the CRC and length at the end.
 */
#include "archive/zip_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "archive/deflate64.h"
#include "util/text.h"

namespace ostrel::archive {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// These are the fixed parts of each record, without the name, extra or comment that follow.
// kEndSize plus kMaxCommentSize bounds how far before the file's end the end record can start.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

Error io_error(const std::string& text) { return Error{"i/o error: " + text}; }
Error invalid(const std::string& detail) { return Error{"invalid Zip archive: " + detail}; }
Error unsupported(const std::string& detail) { return Error{"unsupported Zip archive: " + detail}; }

// Little-endian fields of a byte range; reads past its end give false.
class Fields {
public:
    Fields(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Compared as remaining bytes rather than as a sum, so a large n cannot wrap around.
    bool has(std::size_t n) const { return size_ - pos_ >= n; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    // Returns the current place and moves past n bytes; whether they exist is left to a has()
    // check made before.
    const std::uint8_t* bytes(std::size_t n) {
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    std::size_t position() const { return pos_; }

private:
    // Assembles n bytes least significant first: bytes 0x34 then 0x12 give 0x1234.
    std::uint64_t take(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Bytes below 0x80 stay as they are; each higher byte is looked up in kCp437High at c - 0x80 and
// appended as UTF-8. The output can grow past raw.size(), so the reserve is only a lower bound.
std::string from_cp437(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) append_utf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
    return out;
}

// Besides 0, accepts exactly the methods that ZipEntryReader's constructor maps to a decoder.
// Anything else is refused in open_entry before a reader is built.
bool method_supported(std::uint16_t method) {
    switch (method) {
        case 0: case 8: case 9: case 12: case 14: case 93: case 95: return true;
        default: return false;
    }
}

// The end record: where the central directory is and how many entries it has.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end_position = 0;  // where the record that follows the directory starts
};

// Short reads are passed on as they are. Callers compare the count with what they asked for, so a
// file cut short becomes an invalid-archive error rather than an i/o one.
Result<std::size_t> read_exact_at(InputFile& file, std::uint64_t offset, void* buffer, std::size_t size) {
    auto n = file.read_at(offset, buffer, size);
    if (!n) return io_error(n.error());
    return n.value();
}

Result<Directory> read_end_records(InputFile& file, std::uint64_t file_size) {
    if (file_size < kEndSize) return invalid("Could not find central directory end");
    // At most 22 + 65535 bytes: the end record plus the longest comment it can announce. A smaller
    // file is read whole.
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
    std::uint64_t tail_start = file_size - tail_size;
    std::vector<std::uint8_t> tail(tail_size);
    auto got = read_exact_at(file, tail_start, tail.data(), tail_size);
    if (!got) return Error{got.error()};
    if (got.value() != tail_size) return invalid("Could not find central directory end");

    // The last signature whose comment ends exactly at the end of the file,
    // else the last signature at all (some writers leave bytes behind it).
    std::size_t found = SIZE_MAX;
    std::size_t fallback = SIZE_MAX;
    // Walks i down from the last place a whole 22-byte record fits, so the first signature found
    // is the one nearest the end.
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
        Fields f(tail.data() + i, kEndSize);
        if (f.u32() != kEndSignature) continue;
        if (fallback == SIZE_MAX) fallback = i;
        // The comment length sits at byte 20 of the end record. With tail_size 100 and a 10-byte
        // comment, only i = 68 matches, since 68 + 22 + 10 = 100.
        Fields g(tail.data() + i + 20, 2);
        if (i + kEndSize + g.u16() == tail_size) {
            found = i;
            break;
        }
    }
    // Used when no comment length reaches the end exactly, for example when bytes follow the
    // comment.
    if (found == SIZE_MAX) found = fallback;
    if (found == SIZE_MAX) return invalid("Could not find central directory end");

    Fields end(tail.data() + found + 4, kEndSize - 4);
    std::uint16_t disk = end.u16();
    std::uint16_t directory_disk = end.u16();
    std::uint16_t entries_on_disk = end.u16();
    Directory dir;
    dir.entries = end.u16();
    dir.size = end.u32();
    dir.offset = end.u32();
    // The absolute file position of the end record; ZipReader::open derives the prepended-byte
    // shift from it.
    std::uint64_t end_position = tail_start + found;
    dir.end_position = end_position;

    // A ZIP64 locator right in front of the end record points to the ZIP64
    // end record, whose fields replace those of the classic one.
    bool zip64 = false;
    // The locator occupies the 20 bytes right before the end record; a file too short to hold one
    // is read as classic.
    if (end_position >= kZip64LocatorSize) {
        std::uint8_t locator[kZip64LocatorSize];
        auto n = read_exact_at(file, end_position - kZip64LocatorSize, locator, sizeof locator);
        if (!n) return Error{n.error()};
        Fields loc(locator, sizeof locator);
        if (n.value() == sizeof locator && loc.u32() == kZip64LocatorSignature) {
            std::uint32_t record_disk = loc.u32();
            std::uint64_t record_offset = loc.u64();
            std::uint32_t disks = loc.u32();
            if (record_disk != 0 || disks > 1) return unsupported("Support for multi-disk files is not implemented");
            std::uint64_t locator_position = end_position - kZip64LocatorSize;
            // The recorded offset, or, for an archive behind a prepended stub,
            // the place right before the locator.
            std::uint8_t record[kZip64EndSize];
            // Example: a locator at 1000 makes the second candidate 944. Either candidate is used
            // only if a whole 56-byte record fits before the locator.
            std::uint64_t candidates[2] = {record_offset, locator_position >= kZip64EndSize
                                                              ? locator_position - kZip64EndSize
                                                              : UINT64_MAX};
            bool read_record = false;
            for (std::uint64_t at : candidates) {
                // If the recorded offset holds no valid record, the loop falls through to the
                // place in front of the locator.
                if (at == UINT64_MAX || at > locator_position || locator_position - at < kZip64EndSize) continue;
                auto r = read_exact_at(file, at, record, sizeof record);
                if (!r) return Error{r.error()};
                Fields rec(record, sizeof record);
                if (r.value() != sizeof record || rec.u32() != kZip64EndSignature) continue;
                rec.u64();  // size of the record
                rec.u16();  // version made by
                rec.u16();  // version needed
                std::uint32_t disk64 = rec.u32();
                std::uint32_t directory_disk64 = rec.u32();
                std::uint64_t entries_on_disk64 = rec.u64();
                dir.entries = rec.u64();
                dir.size = rec.u64();
                dir.offset = rec.u64();
                // The disk numbers and the per-disk count must describe a single-disk archive, the
                // same rule the classic fields face below.
                if (disk64 != 0 || directory_disk64 != 0 || entries_on_disk64 != dir.entries) {
                    return unsupported("Support for multi-disk files is not implemented");
                }
                // From here on, the directory must end at the ZIP64 record, not at the classic end
                // record, when ZipReader::open computes the shift.
                dir.end_position = at;
                read_record = true;
                break;
            }
            // A locator that leads to no valid record is an error, rather than a fallback to the
            // classic fields it was meant to replace.
            if (!read_record) return invalid("Invalid zip64 central directory end");
            zip64 = true;
        }
    }
    // The classic disk fields are checked only when no ZIP64 record replaced them.
    if (!zip64 && (disk != 0 || directory_disk != 0 || entries_on_disk != dir.entries)) {
        return unsupported("Support for multi-disk files is not implemented");
    }
    return dir;
}

// Applies a ZIP64 extended-information field: each 64-bit value is there
// only for a classic field that holds its all-ones marker.
bool apply_zip64_extra(ZipEntryInfo& e, Fields f, std::size_t size, bool usize_marked, bool csize_marked,
                       bool offset_marked) {
    // Bools add as 0 or 1, and values follow in the order uncompressed size, compressed size,
    // offset, each only if marked. With only the compressed size marked, need is 8 and the first 8
    // bytes are that size.
    std::size_t need = 8 * (usize_marked + csize_marked + offset_marked);
    if (size < need) return false;
    if (usize_marked) e.uncompressed_size = f.u64();
    if (csize_marked) e.compressed_size = f.u64();
    if (offset_marked) e.header_offset = f.u64();
    return true;
}

// Parses the header at f's current position and leaves f just past its comment, so repeated calls
// walk the directory header by header.
Result<ZipEntryInfo> parse_central_header(Fields& f) {
    if (!f.has(kCentralHeaderSize) || f.u32() != kCentralHeaderSignature) {
        return invalid("Invalid Central Directory header");
    }
    ZipEntryInfo e;
    e.made_by = f.u16();
    f.u16();  // version needed
    e.flags = f.u16();
    e.method = f.u16();
    f.u32();  // time and date
    e.crc32 = f.u32();
    std::uint32_t csize = f.u32();
    std::uint32_t usize = f.u32();
    std::size_t name_length = f.u16();
    std::size_t extra_length = f.u16();
    std::size_t comment_length = f.u16();
    f.u16();  // disk number start
    f.u16();  // internal attributes
    e.external_attributes = f.u32();
    std::uint32_t offset = f.u32();
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.header_offset = offset;
    // The name, extra and comment must all fit in what is left of the directory before any of them
    // is read.
    if (!f.has(name_length + extra_length + comment_length)) return invalid("Invalid Central Directory header");

    std::string_view raw_name(reinterpret_cast<const char*>(f.bytes(name_length)), name_length);
    // Flag bit 0x800 selects UTF-8; without it the name goes through from_cp437.
    e.name = (e.flags & 0x800) ? utf8_lossy(raw_name) : from_cp437(raw_name);

    Fields extra(f.bytes(extra_length), extra_length);
    // Walks id/size pairs. A field claiming more bytes than remain ends the walk without an error,
    // and what was already applied is kept.
    while (extra.has(4)) {
        std::uint16_t id = extra.u16();
        std::size_t size = extra.u16();
        if (!extra.has(size)) break;
        Fields field(extra.bytes(size), size);
        if (id == 0x0001) {
            // The markers are tested on the 32-bit values read above, not on e, whose fields this
            // call overwrites.
            if (!apply_zip64_extra(e, field, size, usize == 0xFFFFFFFF, csize == 0xFFFFFFFF, offset == 0xFFFFFFFF)) {
                return invalid("Invalid zip64 extra field");
            }
        } else if (id == 0x7075 && size >= 5) {
            // Info-ZIP's Unicode path, valid while it matches the stored name.
            std::uint8_t version = *field.bytes(1);
            // Compared with a CRC of the raw stored name, so a field that no longer matches the
            // stored bytes is ignored. A later matching field of this id replaces an earlier one,
            // whatever flag 0x800 says.
            std::uint32_t name_crc = field.u32();
            if (version == 1 &&
                name_crc == crc32_update(0, reinterpret_cast<const std::uint8_t*>(raw_name.data()), raw_name.size())) {
                std::size_t n = size - 5;
                e.name = utf8_lossy(std::string_view(reinterpret_cast<const char*>(field.bytes(n)), n));
            }
        }
    }
    // Skipped so that the next parse starts at the following header's signature.
    f.bytes(comment_length);
    return e;
}

}  // namespace

// The entry's compressed bytes: a window of the archive file.
class ZipEntryReader::Source final : public ByteSource {
public:
    // left_ starts at the compressed size and caps every read, so the decoder is never handed
    // bytes beyond this entry's data.
    Source(InputFile& file, std::uint64_t offset, std::uint64_t size) : file_(file), offset_(offset), left_(size) {}

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
        // Zero is returned only once the window is used up; that is how the decoder, or
        // ZipEntryReader for stored data, sees the end.
        if (want == 0) return std::size_t{0};
        auto n = file_.read_at(offset_, buffer, want);
        if (!n) return Error{n.error()};
        // A zero from the file before the window is used up would otherwise pass as a normal end
        // of the data.
        if (n.value() == 0) return Error{"unexpected end of file in entry data"};
        offset_ += n.value();
        left_ -= n.value();
        return n.value();
    }

private:
    InputFile& file_;
    std::uint64_t offset_;
    std::uint64_t left_;
};

// Each decoder reads from *source_, so compressed input stops at this entry's window; method 14
// also gets the uncompressed size. For method 0, decoder_ stays null and read() takes bytes from
// source_ directly.
ZipEntryReader::ZipEntryReader(InputFile& file, const ZipEntryInfo& info, std::uint64_t data_offset)
    : info_(info), source_(std::make_unique<Source>(file, data_offset, info.compressed_size)) {
    switch (info.method) {
        case 8: decoder_ = make_deflate_decoder(*source_); break;
        case 9: decoder_ = make_deflate64_decoder(*source_); break;
        case 12: decoder_ = make_bzip2_decoder(*source_); break;
        case 14: decoder_ = make_zip_lzma_decoder(*source_, info.uncompressed_size); break;
        case 93: decoder_ = make_zstd_decoder(*source_); break;
        case 95: decoder_ = make_xz_decoder(*source_); break;
        default: break;  // stored: the source itself
    }
}

ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read(std::uint8_t* buffer, std::size_t size) {
    // Once the end has been reported, later calls return 0 without checking again. A zero-size
    // request also returns 0 without touching the decoder.
    if (finished_ || size == 0) return std::size_t{0};
    // Never more than the recorded size: data that goes on is damaged, and
    // stopping here keeps a bad entry from filling the disk.
    std::uint64_t room = info_.uncompressed_size - produced_;
    // With room at 0 it still asks for one byte, and getting any byte means excess data. Example:
    // with a recorded size of 10 and 10 bytes produced, one more byte is an error, while a zero
    // means the end.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, room == 0 ? 1 : room));
    auto n = decoder_ ? decoder_->read(buffer, want) : source_->read(buffer, want);
    if (!n) return Error{n.error()};
    if (n.value() > 0) {
        if (room == 0) return Error{"entry data is longer than its recorded size"};
        crc_ = crc32_update(crc_, buffer, n.value());
        produced_ += n.value();
        return n.value();
    }
    // At the end the CRC is checked before the length, so a short entry whose CRC is also wrong
    // reports the checksum.
    finished_ = true;
    if (crc_ != info_.crc32) return Error{"Invalid checksum"};
    if (produced_ != info_.uncompressed_size) return Error{"entry data is shorter than its recorded size"};
    return std::size_t{0};
}

// The file is moved into a unique_ptr so that its address stays fixed when the ZipReader is
// returned by value. Each ZipEntryReader's Source keeps a reference to it.
Result<ZipReader> ZipReader::open(InputFile file) {
    auto file_size = file.size();
    if (!file_size) return io_error(file_size.error());
    auto dir = read_end_records(file, file_size.value());
    if (!dir) return Error{dir.error()};
    const Directory& d = dir.value();

    // Bytes in front of the archive (a self-extractor's stub) shift every
    // recorded offset by the same amount.
    if (d.offset > d.end_position || d.size > d.end_position - d.offset) {
        return invalid("Invalid central directory size or offset");
    }
    // Example: a directory recorded at 1000 with size 200 that actually ends at 1300 means 100
    // bytes come before the archive. The check above keeps this subtraction from wrapping.
    std::uint64_t archive_offset = d.end_position - d.offset - d.size;
    // Each central header takes at least 46 bytes, so a count the size cannot hold is refused
    // before memory is reserved for it.
    if (d.entries > d.size / kCentralHeaderSize) return invalid("Invalid number of files in central directory");

    std::vector<std::uint8_t> directory(static_cast<std::size_t>(d.size));
    // Recorded offsets are shifted by archive_offset; read_data_offset applies the same shift to
    // header offsets.
    auto got = read_exact_at(file, d.offset + archive_offset, directory.data(), directory.size());
    if (!got) return Error{got.error()};
    if (got.value() != directory.size()) return invalid("Invalid central directory size or offset");

    std::vector<ZipEntryInfo> entries;
    entries.reserve(static_cast<std::size_t>(d.entries));
    Fields f(directory.data(), directory.size());
    // Only the announced count of headers is parsed; bytes left over in the directory are ignored.
    for (std::uint64_t i = 0; i < d.entries; ++i) {
        auto e = parse_central_header(f);
        if (!e) return Error{e.error()};
        entries.push_back(std::move(e).value());
    }
    ZipReader reader(std::make_unique<InputFile>(std::move(file)), std::move(entries), archive_offset,
                     file_size.value());
    // Must run after construction: it reads through the shared file and fills data_offsets_, which
    // open_entry indexes.
    if (auto s = reader.refuse_overlapping_entries(); !s) return Error{s.error()};
    return reader;
}

Status ZipReader::refuse_overlapping_entries() {
    // Each entry spans its local header and its compressed data (a data
    // descriptor after it is not counted). An entry whose local header cannot
    // be read spans nothing here: opening it fails before any of it is used.
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
        std::size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    // kUnknown marks entries whose local header could not be read; open_entry reads them again so
    // that it can report the error.
    data_offsets_.assign(entries_.size(), kUnknown);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        auto data = read_data_offset(i);
        if (!data) continue;
        data_offsets_[i] = data.value();
        const ZipEntryInfo& e = entries_[i];
        // An entry whose data runs past the end of the file is left out here; open_entry refuses
        // it.
        if (data.value() > file_size_ || e.compressed_size > file_size_ - data.value()) continue;
        // Spans are absolute file positions, so the header offset is shifted the same way the data
        // offset already is.
        spans.push_back({e.header_offset + archive_offset_, data.value() + e.compressed_size, i});
    }
    // Ties on start keep directory order. Two entries that share a header offset always overlap,
    // since each span reaches at least 30 bytes past its start.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    for (std::size_t k = 1; k < spans.size(); ++k) {
        // Sorted by start and free of overlaps so far, the previous span
        // ends last of all before this one.
        if (spans[k].start < spans[k - 1].end) {
            // Reported with the lower index first, whatever order the sort left them in.
            std::size_t a = std::min(spans[k - 1].index, spans[k].index);
            std::size_t b = std::max(spans[k - 1].index, spans[k].index);
            return invalid("Entries " + std::to_string(a) + " and " + std::to_string(b) + " overlap");
        }
    }
    return {};
}

Result<std::uint64_t> ZipReader::read_data_offset(std::size_t index) {
    const ZipEntryInfo& e = entries_[index];
    std::uint8_t header[kLocalHeaderSize];
    std::uint64_t at = e.header_offset + archive_offset_;
    // The shifted sum wrapped past 2^64 exactly when it comes out smaller than the unshifted
    // offset.
    if (at < e.header_offset) return invalid("Invalid local file header");
    auto n = read_exact_at(*file_, at, header, sizeof header);
    if (!n) return Error{n.error()};
    Fields f(header, sizeof header);
    if (n.value() != sizeof header || f.u32() != kLocalHeaderSignature) return invalid("Invalid local file header");
    f.bytes(22);  // versions, flags, method, time, CRC and sizes: the directory's are used
    std::uint64_t name_length = f.u16();
    std::uint64_t extra_length = f.u16();
    // Data starts after the 30 fixed bytes plus the local name and extra, whose lengths can differ
    // from the central header's. Example: a header at 100 with a 9-byte name and no extra gives
    // 139.
    return at + kLocalHeaderSize + name_length + extra_length;
}

Result<std::unique_ptr<ZipEntryReader>> ZipReader::open_entry(std::size_t index) {
    const ZipEntryInfo& e = entries_[index];
    if (e.encrypted()) return unsupported("Password required to decrypt file");
    if (!method_supported(e.method)) return unsupported("Compression method not supported");

    std::uint64_t data_offset = data_offsets_[index];
    // Only entries whose local header failed during open lack a cached offset; reading it again
    // returns that failure.
    if (data_offset == kUnknown) {
        auto read = read_data_offset(index);
        if (!read) return Error{read.error()};
        data_offset = read.value();
    }
    // Written as a subtraction so that the offset plus the size cannot wrap.
    if (data_offset > file_size_ || e.compressed_size > file_size_ - data_offset) {
        return invalid("Entry data extends beyond the end of the file");
    }
    return std::make_unique<ZipEntryReader>(*file_, e, data_offset);
}

}  // namespace ostrel::archive
