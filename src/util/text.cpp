/*
 * Helpers over UTF-8 byte strings: Unicode lower-casing, ASCII-only case comparison, a strict
 * unsigned 32-bit parser, white-space trimming and length-capped file names. The Unicode-aware
 * helpers step through the text with decode_utf8, which gives each code point's value, byte length
 * and validity. Lower-casing copies invalid bytes unchanged, while trimming stops at them.
 * unicode_lower looks up non-ASCII letters in a locale facet that is found once and shared.
 * bounded_file_name shortens an over-long middle and appends an FNV-1a digest of the whole middle.
 */
#include "util/text.h"

#include <cassert>
#include <cstdio>
#include <locale>
#include <optional>

#include "util/utf8.h"

namespace ostrel {

namespace {

// The C library's Unicode tables, through a UTF-8 locale; ASCII only when the
// system has none.
const std::ctype<wchar_t>* unicode_ctype() {
    // The lambda runs once, on the first call. If the system lacks the C.UTF-8 locale, its
    // constructor throws and every later call gets nullptr.
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale locale("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(locale);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    const std::ctype<wchar_t>* ctype = unicode_ctype();
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Char code_point = decode_utf8(text);
        if (!code_point.valid) {
            out.append(text.substr(0, code_point.length));
            text.remove_prefix(code_point.length);
            continue;
        }
        const char32_t c = code_point.code_point;
        text.remove_prefix(code_point.length);
        // Checked before the table lookup, because a single wchar_t result from ctype::tolower
        // cannot hold two code points.
        if (c == 0x130) {
            // The one unconditional mapping to two code points: capital I
            // with dot above becomes i followed by a combining dot above.
            append_utf8(out, U'i');
            append_utf8(out, 0x307);
        } else if (c < 0x80 || !ctype) {
            append_utf8(out, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else {
            append_utf8(out, static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(c))));
        }
    }
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The sum is kept in 64 bits and checked after each digit, so it cannot wrap before the check:
    // "4294967296" fails on its last digit.
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        const Utf8Char code_point = decode_utf8(text);
        if (!code_point.valid || !is_unicode_whitespace(code_point.code_point)) break;
        text.remove_prefix(code_point.length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last code point.
        size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes. For "a" followed by C2 A0, start moves
        // from index 2 to 1, and the two-byte no-break space is then removed.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) {
            --start;
        }
        const Utf8Char code_point = decode_utf8(text.substr(start));
        // The length check rejects a tail that does not decode exactly to its end, such as stray
        // continuation bytes, and trimming stops there.
        if (!code_point.valid || code_point.length != text.size() - start ||
            !is_unicode_whitespace(code_point.code_point)) {
            break;
        }
        text.remove_suffix(code_point.length);
    }
    return text;
}

namespace {

// FNV-1a, 64 bits: spreads any difference in the text over the whole value.
std::uint64_t fnv1a_64(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

}  // namespace

std::string bounded_file_name(std::string_view prefix, std::string_view middle, std::string_view suffix) {
    if (prefix.size() + middle.size() + suffix.size() <= kMaxFileNameBytes) {
        std::string name;
        name.reserve(prefix.size() + middle.size() + suffix.size());
        return name.append(prefix).append(middle).append(suffix);
    }
    // Holds "-", 16 hex digits and the terminating NUL written by snprintf.
    char digest[1 + 16 + 1];
    std::snprintf(digest, sizeof digest, "-%016llx", static_cast<unsigned long long>(fnv1a_64(middle)));
    constexpr std::size_t kDigestBytes = sizeof digest - 1;
    assert(prefix.size() + kDigestBytes + suffix.size() <= kMaxFileNameBytes);
    // For example, a 20-byte prefix and a 10-byte suffix leave 255 - 20 - 17 - 10 = 208 bytes for
    // the start of the middle.
    const std::size_t room = kMaxFileNameBytes - prefix.size() - kDigestBytes - suffix.size();
    // Whole characters only: the name may end up in the settings, which
    // hold UTF-8 alone.
    std::size_t kept = 0;
    while (kept < middle.size()) {
        const std::size_t length = decode_utf8(middle.substr(kept)).length;
        // Stops before a character that would cross the limit, so the kept part may be up to three
        // bytes shorter than room.
        if (kept + length > room) break;
        kept += length;
    }
    std::string name(prefix);
    return name.append(middle.substr(0, kept)).append(digest).append(suffix);
}

}  // namespace ostrel
