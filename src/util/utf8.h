#pragma once
// The launcher's one UTF-8 decoder, and what is built on it: the validity
// test, the encoder, and the one way bytes that are not UTF-8 are shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The first character of a non-empty `text`. A well-formed sequence (no
// overlong form, no encoded surrogate, nothing above U+10FFFF) gives its
// code point and its length in bytes. An ill-formed one gives `valid` false,
// U+FFFD, and the length of its maximal subpart: the longest start of a
// well-formed sequence that it holds, or its first byte alone when none does
// (the Unicode standard's "maximal subpart"). Empty text gives length 0.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Utf8Char decode_utf8(std::string_view text);

// True when `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

// `bytes` with every maximal ill-formed subpart replaced by one U+FFFD, the
// way a path, a stored name or a byte text is displayed.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ostrel
