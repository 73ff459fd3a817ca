#include "util/text.h"

#include <locale>
#include <optional>

namespace ostrel {

namespace {

struct CodePoint {
    char32_t value;
    size_t length;  // bytes it takes in the text
};

// Decodes the code point at the start of `text`; nothing for bytes that do
// not form a valid UTF-8 sequence.
std::optional<CodePoint> decode_utf8(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return CodePoint{lead, 1};
    size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return CodePoint{value, length};
}

// The C library's Unicode tables, through a UTF-8 locale; ASCII only when the
// system has none.
const std::ctype<wchar_t>* unicode_ctype() {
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

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string unicode_lower(std::string_view text) {
    const std::ctype<wchar_t>* ctype = unicode_ctype();
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto code_point = decode_utf8(text);
        if (!code_point) {
            out.push_back(text.front());
            text.remove_prefix(1);
            continue;
        }
        char32_t c = code_point->value;
        text.remove_prefix(code_point->length);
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

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.front()) < 0x80) {  // plain ASCII, the common case
            text.remove_prefix(1);
            continue;
        }
        auto code_point = decode_utf8(text);
        if (!code_point) return false;
        text.remove_prefix(code_point->length);
    }
    return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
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
        auto code_point = decode_utf8(text);
        if (!code_point || !is_unicode_whitespace(code_point->value)) break;
        text.remove_prefix(code_point->length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last code point.
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) {
            --start;
        }
        auto code_point = decode_utf8(text.substr(start));
        if (!code_point || code_point->length != text.size() - start || !is_unicode_whitespace(code_point->value)) {
            break;
        }
        text.remove_suffix(code_point->length);
    }
    return text;
}

}  // namespace ostrel
