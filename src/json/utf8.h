#pragma once
// How the JSON reader and the settings file show bytes that are not UTF-8
// (util/text.h tells whether they are).

#include <string>
#include <string_view>

namespace ostrel::json {

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD, the
// way a path or a byte text is displayed.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ostrel::json
