#pragma once
// Unicode-aware text helpers for the few places that compare or show text
// the user or a server gave: command-line values and published digests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Lower-cases UTF-8 text by the full Unicode lower-case mapping. Bytes that
// are not valid UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

// An optional "+" followed by ASCII digits, with a value of at most
// 4294967295; nothing for any other text (no white space, no sign "-").
std::optional<std::uint32_t> parse_u32(std::string_view text);

// True when `text` is well-formed UTF-8: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

// Removes leading and trailing Unicode white space (tab to carriage return,
// space, next line, no-break space and the other White_Space characters).
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ostrel
