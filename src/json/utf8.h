#pragma once
// UTF-8 checks shared by the JSON reader, the JSON writer and the settings file.

#include <string>
#include <string_view>

namespace ostrel::json {

// True when `bytes` is well-formed UTF-8 in the strict sense: no overlong
// forms, no encoded surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD, the
// way a path or a byte text is displayed.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ostrel::json
