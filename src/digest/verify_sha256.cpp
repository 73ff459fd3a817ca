/*
 * Streams a file through OpenSSL's SHA-256 and compares the lowercase hex digest with a published
 * one. The two overloads that take only a path open the file their own way and pass the result to
 * the overload that takes an opened stream. That overload turns a failed open into the error
 * message before any hashing.
 */
#include "digest/verify_sha256.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "platform/platform.h"
#include "util/text.h"

namespace ostrel {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Writes each byte as two lowercase hex digits, high nibble first: 0xA7 becomes "a7", so a 32-byte
// SHA-256 digest gives 64 characters.
std::string to_hex(const unsigned char* bytes, unsigned size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

Status verify_sha256(const std::filesystem::path& path, std::string_view expected,
                     Result<platform::ReadStream> opened) {
    if (!opened) return Error{"Failed to open " + path.string() + ": " + opened.error()};
    const platform::ReadStream file = std::move(opened).value();

    // The unique_ptr frees the context on every return path, the read errors inside the loop
    // included.
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return Error{"Failed to read " + path.string() + ": SHA-256 digest unavailable"};
    }
    std::array<unsigned char, 8192> buffer;
    for (;;) {
        const Result<std::size_t> n = platform::read_stream(file.get(), buffer.data(), buffer.size());
        if (!n) return Error{"Failed to read " + path.string() + ": " + n.error()};
        if (n.value() > 0) EVP_DigestUpdate(context.get(), buffer.data(), n.value());
        // A read shorter than the buffer ends the loop; a file whose size is a multiple of 8192
        // ends with one more read that returns 0 and adds nothing.
        if (n.value() < buffer.size()) break;  // end of file
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digest_size);
    const std::string actual = to_hex(digest, digest_size);

    // Only the expected text needs trimming and case folding, because the computed digest is
    // already lowercase. The message lowercases the expected value so that the two hex strings
    // line up.
    const std::string_view trimmed = trim_unicode_whitespace(expected);
    if (equal_ignoring_ascii_case(trimmed, actual)) return {};
    return Error{"checksum mismatch: expected " + unicode_lower(trimmed) + ", got " + actual};
}

Status verify_sha256(const std::filesystem::path& path, std::string_view expected) {
    return verify_sha256(path, expected, platform::open_regular_file(path));
}

Status verify_sha256(const std::filesystem::path& path, std::string_view expected,
                     const platform::FileIdentity& created) {
    return verify_sha256(path, expected, platform::open_own_file(path, created));
}

}  // namespace ostrel
