#pragma once
// Writing JSON text: strings with the escapes of the settings file.

#include <string>
#include <string_view>

namespace ostrel::json {

// Appends `text` as a JSON string. A quotation mark and a backslash get a
// backslash; backspace, tab, line feed, form feed and carriage return are
// written \b \t \n \f \r; every other byte below 32 is \u00 and two
// lower-case hexadecimal digits; everything else, "/", 127 and non-ASCII
// bytes included, is written as it is. `text` should be UTF-8.
void append_quoted(std::string& out, std::string_view text);

}  // namespace ostrel::json
