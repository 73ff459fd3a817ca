#include "support/zip_writer.h"

#include <openssl/sha.h>

#include "support/archive_builders.h"

namespace ostrel::test {

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::vector<ZipItem> items;
    items.reserve(entries.size());
    for (const ZipEntry& entry : entries) {
        ZipItem item{entry.name, entry.data};
        item.flags = 0x0800;                 // names are UTF-8
        item.dos_date_time = 0x21u << 16;    // 1980-01-01, the earliest date a zip can hold
        if (entry.unix_mode) {
            item.made_by = (3u << 8) | 20;   // made on Unix: the mode sits in the high half
            item.external = *entry.unix_mode << 16;
        }
        items.push_back(std::move(item));
    }
    return build_zip(items);
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

}  // namespace ostrel::test
