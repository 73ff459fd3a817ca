#pragma once
// Unicode-aware text helpers for the few places that compare or show text
// the user or a server gave: command-line values, published digests, and
// file names made from a release's version.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace ostrel {

// Lower-cases UTF-8 text by the full Unicode lower-case mapping. Bytes that
// are not valid UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

// True when `a` and `b` are equal once the ASCII letters A to Z of both are
// lower-cased; every other byte must match exactly. For names that protocols
// and formats define as case-blind ASCII: header names, URL schemes, hex
// digits, file suffixes.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// An optional "+" followed by ASCII digits, with a value of at most
// 4294967295; nothing for any other text (no white space, no sign "-").
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Removes leading and trailing Unicode white space (tab to carriage return,
// space, next line, no-break space and the other White_Space characters).
std::string_view trim_unicode_whitespace(std::string_view text);

// The longest file name, in bytes, that the file systems the launcher meets
// take (NAME_MAX on Linux; Windows counts 255 UTF-16 units, never fewer
// than this many bytes' worth).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `prefix` + `middle` + `suffix` as a file name of at most kMaxFileNameBytes
// bytes. A name that fits is that text unchanged. A longer one keeps the
// start of `middle`, cut after a whole UTF-8 character, followed by "-" and
// 16 lower-case hex digits of a digest of the whole of `middle`, so that two
// middles that differ anywhere give two names. The digest is no secret and
// no check: only a way to keep such names apart. `prefix` and `suffix` stay
// whole; together they must leave room for the digest.
std::string bounded_file_name(std::string_view prefix, std::string_view middle, std::string_view suffix);

}  // namespace ostrel
