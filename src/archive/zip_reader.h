#pragma once
// The zip container: end-of-central-directory record (ZIP64 included), the
// central directory, local headers, and each entry's decoded data with its
// CRC-32 checked at the end. The reader's failures come in three forms:
// "i/o error: {}", "invalid Zip archive: {}" and "unsupported Zip archive: {}".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/codecs.h"
#include "archive/file_io.h"
#include "util/result.h"

namespace ostrel::archive {

struct ZipEntryInfo {
    std::string name;  // as text (UTF-8); may hold a NUL
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t external_attributes = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t header_offset = 0;

    // Traditional, AES or strong encryption.
    bool encrypted() const { return (flags & 0x41) != 0; }
    bool made_on_unix() const { return (made_by >> 8) == 3; }
    std::uint32_t unix_mode() const { return external_attributes >> 16; }
};

// The decoded bytes of one entry. The read that finds the end of the data
// fails with "Invalid checksum" when the CRC-32 differs from the recorded one.
class ZipEntryReader {
public:
    ZipEntryReader(InputFile& file, const ZipEntryInfo& info, std::uint64_t data_offset);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size);

private:
    class Source;
    const ZipEntryInfo& info_;
    std::unique_ptr<Source> source_;
    std::unique_ptr<Decoder> decoder_;  // none for stored data
    std::uint32_t crc_ = 0;
    std::uint64_t produced_ = 0;
    bool finished_ = false;
};

class ZipReader {
public:
    // Reads the end record, the whole central directory and every entry's
    // local header, and refuses an archive in which two entries share bytes:
    // one stream named by many entries would otherwise be written again and
    // again, filling the disk from a small archive.
    static Result<ZipReader> open(InputFile file);

    std::size_t size() const { return entries_.size(); }
    const ZipEntryInfo& entry(std::size_t index) const { return entries_[index]; }

    // Refuses encrypted entries and methods without a decoder, then reads
    // the local header to find the data.
    Result<std::unique_ptr<ZipEntryReader>> open_entry(std::size_t index);

private:
    ZipReader(std::unique_ptr<InputFile> file, std::vector<ZipEntryInfo> entries, std::uint64_t offset,
              std::uint64_t file_size)
        : file_(std::move(file)), entries_(std::move(entries)), archive_offset_(offset), file_size_(file_size) {}

    // Where entry `index`'s data starts in the file, from its local header;
    // the error that opening the entry reports otherwise.
    Result<std::uint64_t> read_data_offset(std::size_t index);
    Status refuse_overlapping_entries();

    static constexpr std::uint64_t kUnknown = UINT64_MAX;

    std::unique_ptr<InputFile> file_;
    std::vector<ZipEntryInfo> entries_;
    std::vector<std::uint64_t> data_offsets_;  // per entry, kUnknown when its local header is unusable
    std::uint64_t archive_offset_;  // bytes in front of the archive (a prepended stub)
    std::uint64_t file_size_;
};

}  // namespace ostrel::archive
