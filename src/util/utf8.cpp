/*
 * Decodes one UTF-8 sequence at a time, and builds the validity scan and the lossy display
 * conversion on that decoder, with the encoder as its inverse. Both scans step through the input
 * by the length that decode_utf8 reports. That length is at least one byte for any non-empty
 * input, so the loops always end. An ill-formed sequence is skipped by its maximal subpart, and
 * utf8_lossy writes one replacement mark for it through append_utf8.
 */
#include "util/utf8.h"

namespace ostrel {

Utf8Char decode_utf8(std::string_view text) {
    if (text.empty()) return Utf8Char{kReplacementCharacter, 0, false};
    // Bytes are read as unsigned char so that comparisons with 0x80 to 0xF4 also hold where char
    // is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Utf8Char{lead, 1, true};

    // The bounds of the second byte are narrower after a few leads: they rule
    // out overlong forms, surrogates and code points above U+10FFFF while the
    // sequence is read, so that the maximal subpart ends at the first byte
    // that no well-formed sequence could have there.
    std::size_t length;
    char32_t value;
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        // Each mask keeps only the payload bits of the lead. For example, lead 0xC3 gives 0x03,
        // and the continuation bytes supply the rest.
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        // For example, E0 80 80 would be an overlong form: with the minimum raised to 0xA0 it
        // stops at the second byte, so the result is length 1 and one mark.
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        // This branch takes the leads C0, C1 and F5 to FF and any stray continuation byte from 80
        // to BF, each as a one-byte subpart.
        return Utf8Char{kReplacementCharacter, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // When the text ends inside a sequence, the subpart is the i bytes read so far.
        if (i >= text.size()) return Utf8Char{kReplacementCharacter, i, false};
        const unsigned char b = byte(i);
        const unsigned char min = i == 1 ? second_min : 0x80;
        const unsigned char max = i == 1 ? second_max : 0xBF;
        if (b < min || b > max) return Utf8Char{kReplacementCharacter, i, false};
        // Six payload bits are shifted in per byte: lead 0xC3 then 0xA9 gives (0x03 << 6) | 0x29 =
        // 0xE9.
        value = (value << 6) | (b & 0x3F);
    }
    return Utf8Char{value, length, true};
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        // This gives the same result as decode_utf8 for a byte below 0x80, without building a
        // Utf8Char.
        if (static_cast<unsigned char>(text.front()) < 0x80) {  // plain ASCII, the common case
            text.remove_prefix(1);
            continue;
        }
        const Utf8Char c = decode_utf8(text);
        if (!c.valid) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // For example, kReplacementCharacter 0xFFFD gives 0xEF, 0xBF, 0xBD.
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

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // This reserve is only a starting size: each ill-formed subpart of one byte grows into the
    // three bytes of U+FFFD.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Char c = decode_utf8(bytes);
        if (c.valid) {
            // A well-formed sequence is copied as it stands, not re-encoded from its code point.
            out.append(bytes.substr(0, c.length));
        } else {
            append_utf8(out, kReplacementCharacter);
        }
        bytes.remove_prefix(c.length);
    }
    return out;
}

}  // namespace ostrel
