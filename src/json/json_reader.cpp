/*
 * Reads JSON from an in-memory text by moving one index through it, so callers pull values in
 * document order instead of building a tree. Typed reads, number parsing and the container steps
 * (has-next, colon, end) are called by outside code in the order the data's shape needs;
 * skip_value walks past any value the caller does not want. Every step returns false after
 * recording its error in error_, so a caller stops at the first false and reads the error
 * afterwards. Positions are worked out from the byte offset only when an error is recorded, and a
 * mismatched value is named in the text of a type error.
 */
#include "json/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "util/text.h"

namespace ostrel::json {

namespace {

// Gives the fixed message text for each syntax error code; the text after the switch covers a
// value outside the named cases.
const char* error_code_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::eof_while_parsing_list: return "EOF while parsing a list";
        case ErrorCode::eof_while_parsing_object: return "EOF while parsing an object";
        case ErrorCode::eof_while_parsing_string: return "EOF while parsing a string";
        case ErrorCode::eof_while_parsing_value: return "EOF while parsing a value";
        case ErrorCode::expected_colon: return "expected `:`";
        case ErrorCode::expected_list_comma_or_end: return "expected `,` or `]`";
        case ErrorCode::expected_object_comma_or_end: return "expected `,` or `}`";
        case ErrorCode::expected_some_ident: return "expected ident";
        case ErrorCode::expected_some_value: return "expected value";
        case ErrorCode::invalid_escape: return "invalid escape";
        case ErrorCode::invalid_number: return "invalid number";
        case ErrorCode::number_out_of_range: return "number out of range";
        case ErrorCode::invalid_unicode_code_point: return "invalid unicode code point";
        case ErrorCode::control_character_while_parsing_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case ErrorCode::key_must_be_a_string: return "key must be a string";
        case ErrorCode::lone_leading_surrogate_in_hex_escape: return "lone leading surrogate in hex escape";
        case ErrorCode::trailing_comma: return "trailing comma";
        case ErrorCode::trailing_characters: return "trailing characters";
        case ErrorCode::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    }
    return "invalid JSON";
}

}  // namespace

// A line of 0 means the error has no position, so only the message is shown.
std::string Error::text() const {
    if (position.line == 0) return message;
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// Example: found 2 with a shape described as "struct X" and three keys gives "invalid length 2,
// expected struct X with 3 elements".
std::string invalid_length_message(std::size_t found, const StructShape& shape) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(shape.description) + " with " +
           std::to_string(shape.keys.size()) + (shape.keys.size() == 1 ? " element" : " elements");
}

// ----- Describing unexpected values ---------------------------------------------------

namespace {

// The shortest text that reads back as `value`, in the round-trip style of
// the well-known formatter: "1.0", "0.001", "1e300", "1.5e-7", "-0.0".
std::string format_float(double value) {
    std::string out;
    // The sign is taken before fabs so that -0.0 still prints as "-0.0".
    if (std::signbit(value)) out.push_back('-');
    value = std::fabs(value);
    if (value == 0.0) return out + "0.0";
    if (!std::isfinite(value)) return out + (std::isnan(value) ? "NaN" : "inf");

    char buffer[64];
    // Scientific form with no precision gives the shortest digits that read back as the value,
    // e.g. 123.45 becomes "1.2345e+02", so these digits need no rounding here.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    // atoi reads the exponent with its sign, so "+02" gives 2 and "-07" gives -7.
    const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // value = 0.d1d2...dn * 10^kk
    const int length = static_cast<int>(digits.size());
    // kk counts the digits before the decimal point: for "1.2345e+02" the digits are "12345", kk
    // is 3 and k is 3 - 5 = -2.
    const int kk = exp10 + 1;
    const int k = kk - length;

    // Whole numbers up to 16 digits print with trailing zeros and ".0": "1e+00" has kk 1 and k 0,
    // giving "1.0".
    if (0 <= k && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Characters that a debug-quoted text shows as \u{..}: controls, combining
// marks, invisible format characters, separators, private use and
// non-characters.
bool needs_unicode_escape(char32_t c) {
    // C0 controls below a space, DEL and the C1 controls up to 0x9F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0xAD || c == 0x34F || c == 0x61C || c == 0x180E) return true;
    if (c >= 0x300 && c <= 0x36F) return true;                             // combining diacritical marks
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E)) return true;
    if (c >= 0x2060 && c <= 0x206F) return true;
    if (c >= 0xFE00 && c <= 0xFE0F) return true;                           // variation selectors
    if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return true;
    if (c >= 0xE000 && c <= 0xF8FF) return true;                           // private use
    if (c >= 0xE0000) return true;                                         // tags, supplementary private use
    return false;
}

// How a value of the wrong JSON type is named in a type-mismatch error:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"text\"" (the text quoted and escaped), "sequence", "map".
std::string describe_number(const Number& number) {
    // Unsigned and signed integers print in decimal, and floating point goes through format_float
    // so 1.0 shows as "1.0", not "1".
    switch (number.kind) {
        case Number::Kind::unsigned_integer: return "integer `" + std::to_string(number.u) + "`";
        case Number::Kind::signed_integer: return "integer `" + std::to_string(number.i) + "`";
        case Number::Kind::floating_point: return "floating point `" + format_float(number.f) + "`";
    }
    return "number";
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    while (!text.empty()) {
        // decode_utf8 reports how many bytes the character took, and the text is advanced by that
        // count whether or not the bytes were valid.
        const Utf8Char decoded = decode_utf8(text);
        const std::string_view bytes = text.substr(0, decoded.length);
        text.remove_prefix(decoded.length);
        const char32_t c = decoded.code_point;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        // Escaped characters are printed in lower-case hex inside braces, with no zero padding.
        if (needs_unicode_escape(c)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
            out += hex;
        } else if (decoded.valid) {
            out.append(bytes);
        } else {
            append_utf8(out, kReplacementCharacter);
        }
    }
    out += '"';
    return out;
}

}  // namespace

// ----- Position and errors --------------------------------------------------------------

Position Reader::position_at(std::size_t offset) const {
    std::string_view before = input_.substr(0, std::min(offset, input_.size()));
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < start_of_line; ++k) {
        if (before[k] == '\n') ++line;
    }
    return Position{line, offset - start_of_line};
}

// Records the error at the reader's current position, after any characters already consumed; a
// later failure replaces an earlier error_.
bool Reader::fail(ErrorCode code) {
    error_ = Error{error_code_text(code), position()};
    return false;
}

// Records the error at the position of the next, not yet consumed character, as peek_position
// gives it.
bool Reader::fail_peek(ErrorCode code) {
    error_ = Error{error_code_text(code), peek_position()};
    return false;
}

bool Reader::fail_message(std::string message) {
    error_ = Error{std::move(message), Position{}};
    return false;
}

// Only an error still without a line gets the current position, so a position set earlier is kept.
void Reader::fix_position() {
    if (error_ && error_->position.line == 0) error_->position = position();
}

// ----- Bytes ---------------------------------------------------------------------------

int Reader::skip_whitespace() {
    // Skips the four JSON whitespace characters and returns the next character unconsumed; a
    // negative result means the input has ended.
    while (index_ < input_.size()) {
        const char c = input_[index_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++index_;
    }
    return peek();
}

// The caller has already eaten the first letter. Each character is consumed before it is compared,
// so "nulx" fails with expected_some_ident placed after the 'x', and "nul" at the end fails as end
// of input.
bool Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        const int c = next();
        if (c < 0) return fail(ErrorCode::eof_while_parsing_value);
        if (c != static_cast<unsigned char>(expected)) return fail(ErrorCode::expected_some_ident);
    }
    return true;
}

// ----- Strings -------------------------------------------------------------------------

namespace {

// Bytes that stop a fast scan inside a string: the closing quote, a backslash and any control byte
// below 0x20; bytes from 0x80 up pass through unchecked here.
inline bool is_string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool Reader::decode_hex_escape(std::uint32_t& out) {
    // With fewer than four characters left the index jumps to the end, so the error is placed at
    // the end of the input.
    if (input_.size() - index_ < 4) {
        index_ = input_.size();
        return fail(ErrorCode::eof_while_parsing_string);
    }
    std::uint32_t value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(input_[index_ + static_cast<std::size_t>(k)]);
        if (h < 0) valid = false;
        value = (value << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    index_ += 4;
    if (!valid) return fail(ErrorCode::invalid_escape);
    out = value;
    return true;
}

bool Reader::parse_unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (!decode_hex_escape(n)) return false;
    // A trailing surrogate with no leading one before it fails with this code.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(ErrorCode::lone_leading_surrogate_in_hex_escape);
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(out, static_cast<char32_t>(n));
        return true;
    }
    // A leading surrogate: a trailing one must follow as a second \u escape.
    if (peek() < 0) return fail(ErrorCode::eof_while_parsing_string);
    // A leading surrogate followed by anything but a backslash fails, and that character is eaten
    // first so the error is placed after it.
    if (peek() != '\\') {
        eat();
        return fail(ErrorCode::unexpected_end_of_hex_escape);
    }
    eat();
    if (peek() < 0) return fail(ErrorCode::eof_while_parsing_string);
    // After the backslash only 'u' can continue the pair; any other escape letter fails the same
    // way.
    if (peek() != 'u') {
        eat();
        return fail(ErrorCode::unexpected_end_of_hex_escape);
    }
    eat();
    std::uint32_t n2 = 0;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(ErrorCode::lone_leading_surrogate_in_hex_escape);
    append_utf8(out, static_cast<char32_t>((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000));
    return true;
}

// The backslash is already consumed; the escape letter is read here and its decoded bytes are
// appended to out.
bool Reader::parse_escape(std::string& out) {
    const int c = next();
    switch (c) {
        case -1: return fail(ErrorCode::eof_while_parsing_string);
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': return parse_unicode_escape(out);
        default: return fail(ErrorCode::invalid_escape);
    }
}

bool Reader::parse_string(std::string& out) {
    // out is cleared first, so after a failure it holds only the text read up to that point.
    out.clear();
    eat();  // the opening quote
    for (;;) {
        const std::size_t start = index_;
        while (index_ < input_.size() && !is_string_special(static_cast<unsigned char>(input_[index_]))) ++index_;
        out.append(input_.substr(start, index_ - start));
        // Reaching the end without a closing quote fails as end of input.
        if (index_ == input_.size()) return fail(ErrorCode::eof_while_parsing_string);
        const char c = input_[index_];
        ++index_;
        if (c == '"') {
            // The whole result, raw bytes and decoded escapes together, is checked as UTF-8 only
            // once the closing quote is reached.
            if (!is_valid_utf8(out)) return fail(ErrorCode::invalid_unicode_code_point);
            return true;
        }
        if (c == '\\') {
            if (!parse_escape(out)) return false;
            continue;
        }
        // Only a raw control byte below 0x20 can reach this point.
        return fail(ErrorCode::control_character_while_parsing_string);
    }
}

bool Reader::skip_escape() {
    const int c = next();
    switch (c) {
        case -1: return fail(ErrorCode::eof_while_parsing_string);
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
        case 'u': {
            std::uint32_t ignored = 0;
            return decode_hex_escape(ignored);
        }
        default: return fail(ErrorCode::invalid_escape);
    }
}

// The same scan as parse_string without building the text and without a UTF-8 check of the
// string's bytes.
bool Reader::skip_string() {
    eat();  // the opening quote
    for (;;) {
        while (index_ < input_.size() && !is_string_special(static_cast<unsigned char>(input_[index_]))) ++index_;
        if (index_ == input_.size()) return fail(ErrorCode::eof_while_parsing_string);
        const char c = input_[index_];
        if (c == '"') {
            ++index_;
            return true;
        }
        if (c == '\\') {
            ++index_;
            if (!skip_escape()) return false;
            continue;
        }
        return fail(ErrorCode::control_character_while_parsing_string);
    }
}

// ----- Numbers -------------------------------------------------------------------------

namespace {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// True when the magnitude of the (valid JSON) number text is at least 1, so
// that a range error means overflow rather than underflow.
bool magnitude_at_least_one(std::string_view text) {
    // Example: "1e400" has its first digit at exponent 0 plus 400, so true (overflow);
    // "0.0001e-400" has three zeros after the point, giving -4 - 400, so false (underflow).
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long long first_digit_exp = 0;  // decimal exponent of the first non-zero digit, before the 'e' part
    bool found = false;
    long long integer_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (found || text[i] != '0') {
            found = true;
            ++integer_digits;
        }
        ++i;
    }
    if (found) {
        // For "123.4" the first digit sits at 10^2, which is the count of integer digits less one.
        first_digit_exp = integer_digits - 1;
    } else if (i < text.size() && text[i] == '.') {
        ++i;
        long long zeros = 0;
        while (i < text.size() && text[i] == '0') {
            ++zeros;
            ++i;
        }
        // A zero integer part and only zeros after the point means zero, which can only underflow.
        if (i >= text.size() || !is_digit(text[i])) return false;  // the value is zero
        first_digit_exp = -(zeros + 1);
    }
    while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
    long long exp = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        while (i < text.size() && is_digit(text[i])) {
            // Exponent digits stop adding once the value reaches a billion, so a very long
            // exponent cannot overflow the long long while still keeping its sign and size class.
            if (exp < 1'000'000'000LL) exp = exp * 10 + (text[i] - '0');
            ++i;
        }
        if (negative) exp = -exp;
    }
    // The value's magnitude is at least 1 exactly when its first significant digit lands at 10^0
    // or above.
    return first_digit_exp + exp >= 0;
}

}  // namespace

// start is the index of the sign or of the first digit; the sign, if any, is already consumed.
bool Reader::parse_integer(bool positive, std::size_t start, Number& out) {
    const int first = next();
    if (first < 0) return fail(ErrorCode::eof_while_parsing_value);
    if (first == '0') {
        // A leading zero may not be followed by another digit, so "01" fails with invalid_number
        // at the second digit.
        if (is_digit(peek())) return fail_peek(ErrorCode::invalid_number);
    } else if (is_digit(first)) {
        while (is_digit(peek())) eat();
    } else {
        return fail(ErrorCode::invalid_number);
    }
    // integer_end marks the end of the integer digits, used for the fast integer path below.
    const std::size_t integer_end = index_;
    bool floating = false;

    if (peek() == '.') {
        eat();
        bool digits = false;
        while (is_digit(peek())) {
            eat();
            digits = true;
        }
        // A point must be followed by a digit: "1." at the end fails as end of input, and "1.x"
        // fails as invalid_number.
        if (!digits) {
            return fail_peek(peek() < 0 ? ErrorCode::eof_while_parsing_value : ErrorCode::invalid_number);
        }
        floating = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        const int c = next();
        if (c < 0) return fail(ErrorCode::eof_while_parsing_value);
        if (!is_digit(c)) return fail(ErrorCode::invalid_number);
        while (is_digit(peek())) eat();
        floating = true;
    }

    const std::string_view text = input_.substr(start, index_ - start);
    // Plain integers are built exactly in 64 bits; only those that overflow fall through to
    // floating point.
    if (!floating) {
        const std::string_view digits = input_.substr(positive ? start : start + 1, integer_end - (positive ? start : start + 1));
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (char d : digits) {
            const std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
            // Before each step, checks that magnitude * 10 + digit stays within 2^64 - 1; for 2^64
            // the last step has magnitude 1844674407370955161 and digit 6, which exceeds (max - 6)
            // / 10, so it overflows.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (!overflow) {
            if (positive) {
                out.kind = Number::Kind::unsigned_integer;
                out.u = magnitude;
            } else if (magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) {
                // -0 and integers below the signed range become floating point.
                out.kind = Number::Kind::floating_point;
                out.f = -static_cast<double>(magnitude);
            } else {
                out.kind = Number::Kind::signed_integer;
                // Negating by two's complement maps 2^63 onto the smallest int64_t without signed
                // overflow.
                out.i = static_cast<std::int64_t>(~magnitude + 1);
            }
            return true;
        }
    }

    // The text parsed here includes the sign, because start points at the '-'.
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports both overflow and underflow as out of range, so magnitude_at_least_one
    // decides which one occurred.
    if (result.ec == std::errc::result_out_of_range) {
        if (magnitude_at_least_one(text)) return fail(ErrorCode::number_out_of_range);
        // Underflow becomes zero with the number's sign, e.g. "-1e-400" gives -0.0.
        value = positive ? 0.0 : -0.0;
    } else if (result.ec != std::errc() || !std::isfinite(value)) {
        return fail(ErrorCode::number_out_of_range);
    }
    out.kind = Number::Kind::floating_point;
    out.f = value;
    return true;
}

// start is taken before the sign is eaten so the number text keeps its '-'.
bool Reader::parse_number(Number& out) {
    const std::size_t start = index_;
    if (peek() == '-') {
        eat();
        return parse_integer(false, start, out);
    }
    return parse_integer(true, start, out);
}

// Follows the same grammar as parse_integer but keeps no value; a lone "-" or "1." at the end
// fails as invalid_number, not as end of input.
bool Reader::skip_number() {
    if (peek() == '-') eat();
    const int first = next();
    if (first == '0') {
        if (is_digit(peek())) return fail_peek(ErrorCode::invalid_number);
    } else if (is_digit(first)) {
        while (is_digit(peek())) eat();
    } else {
        return fail(ErrorCode::invalid_number);
    }
    if (peek() == '.') {
        eat();
        bool digits = false;
        while (is_digit(peek())) {
            eat();
            digits = true;
        }
        if (!digits) return fail_peek(ErrorCode::invalid_number);
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        // next() at the end returns a negative value, which is not a digit, so a missing exponent
        // digit fails here as well.
        if (!is_digit(next())) return fail(ErrorCode::invalid_number);
        while (is_digit(peek())) eat();
    }
    return true;
}

// ----- Skipping ------------------------------------------------------------------------

bool Reader::skip_value() {
    // The arrays and objects entered and not yet closed, innermost last:
    // '[' or '{' each. This list, not the call stack, carries the depth.
    std::string open;
    for (;;) {
        // A value.
        const int c = skip_whitespace();
        // accept_comma stays false right after a container opens, so its first entry cannot be
        // preceded by a comma.
        bool accept_comma = true;
        switch (c) {
            case -1: return fail_peek(ErrorCode::eof_while_parsing_value);
            case 'n': eat(); if (!parse_ident("ull")) return false; break;
            case 't': eat(); if (!parse_ident("rue")) return false; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; break;
            case '"': if (!skip_string()) return false; break;
            case '[':
            case '{':
                eat();
                open.push_back(static_cast<char>(c));
                // A just-opened container has no value of its own to finish yet, so the loop below
                // goes straight to its first entry or its closing.
                accept_comma = false;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    if (!skip_number()) return false;
                    break;
                }
                return fail_peek(ErrorCode::expected_some_value);
        }
        // A scalar at the top level is the whole value.
        if (open.empty()) return true;

        // What follows it: a comma, or the closing of one or more containers.
        for (;;) {
            // Example "[1,[]]": after 1 a comma is taken; the inner '[' opens with no comma
            // allowed, ']' closes it, and the outer ']' closes the last open container, ending the
            // walk.
            const char frame = open.back();
            const int d = skip_whitespace();
            // A comma after a finished value ends this loop and leads to the next value; a
            // trailing comma such as "[1,]" then fails in the value switch with
            // expected_some_value.
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            // Each matching closing bracket pops one level, and more closings may follow, so the
            // loop continues until a comma or a mismatch.
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                open.pop_back();
                if (open.empty()) return true;
                accept_comma = true;
                continue;
            }
            if (d < 0) {
                return fail_peek(frame == '[' ? ErrorCode::eof_while_parsing_list
                                              : ErrorCode::eof_while_parsing_object);
            }
            if (accept_comma) {
                return fail_peek(frame == '[' ? ErrorCode::expected_list_comma_or_end
                                              : ErrorCode::expected_object_comma_or_end);
            }
            break;  // the first element or entry of a container just opened
        }

        // Inside an object, a key and a colon come before the value.
        if (open.back() == '{') {
            // The key is read through the same string check as any other string, and then the
            // colon must follow.
            const int k = skip_whitespace();
            if (k < 0) return fail_peek(ErrorCode::eof_while_parsing_object);
            if (k != '"') return fail_peek(ErrorCode::key_must_be_a_string);
            if (!skip_string()) return false;
            const int colon = skip_whitespace();
            if (colon < 0) return fail_peek(ErrorCode::eof_while_parsing_object);
            if (colon != ':') return fail_peek(ErrorCode::expected_colon);
            eat();
        }
    }
}

// ----- Arrays and objects --------------------------------------------------------------

bool Reader::array_has_next(bool& first, bool& has) {
    // first belongs to the caller and must start as true for each array. Neither the closing ']'
    // nor the element is consumed here: has is false at ']' and end_array reads the bracket.
    has = false;
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_list);
    if (c == ']') return true;
    // The first element needs no comma; a stray comma in that place is left for the element reader
    // to reject.
    if (first) {
        first = false;
        has = true;
        return true;
    }
    // After a comma, ']' means a trailing comma, and end of input means a value was expected.
    if (c != ',') return fail_peek(ErrorCode::expected_list_comma_or_end);
    eat();
    const int d = skip_whitespace();
    if (d < 0) return fail_peek(ErrorCode::eof_while_parsing_value);
    if (d == ']') return fail_peek(ErrorCode::trailing_comma);
    has = true;
    return true;
}

// Works like array_has_next, but also requires every entry to begin with a key string, which is
// left unconsumed for the caller to read before object_colon.
bool Reader::object_has_next(bool& first, bool& has) {
    has = false;
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_object);
    if (c == '}') return true;
    if (first) {
        first = false;
        if (c != '"') return fail_peek(ErrorCode::key_must_be_a_string);
        has = true;
        return true;
    }
    if (c != ',') return fail_peek(ErrorCode::expected_object_comma_or_end);
    eat();
    const int d = skip_whitespace();
    if (d < 0) return fail_peek(ErrorCode::eof_while_parsing_value);
    if (d == '}') return fail_peek(ErrorCode::trailing_comma);
    if (d != '"') return fail_peek(ErrorCode::key_must_be_a_string);
    has = true;
    return true;
}

// Called after the key has been read; consumes the colon that comes before the entry's value.
bool Reader::object_colon() {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_object);
    if (c != ':') return fail_peek(ErrorCode::expected_colon);
    eat();
    return true;
}

// Consumes the closing ']' once the caller has read the elements it wants; anything else there is
// an error.
bool Reader::end_array() {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_list);
    if (c == ']') {
        eat();
        return true;
    }
    // A comma followed by ']' is reported as a trailing comma, and a comma before anything else as
    // trailing characters.
    if (c == ',') {
        eat();
        return fail_peek(skip_whitespace() == ']' ? ErrorCode::trailing_comma : ErrorCode::trailing_characters);
    }
    return fail_peek(ErrorCode::trailing_characters);
}

bool Reader::end_object() {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_object);
    if (c == '}') {
        eat();
        return true;
    }
    // Unlike end_array, any comma here is reported as a trailing comma, whatever follows it.
    return fail_peek(c == ',' ? ErrorCode::trailing_comma : ErrorCode::trailing_characters);
}

// After the top-level value only whitespace may remain.
bool Reader::end() {
    if (skip_whitespace() >= 0) return fail_peek(ErrorCode::trailing_characters);
    return true;
}

// ok tells whether the container's content was read without error; on success only the closing is
// checked.
bool Reader::finish_container(bool ok, bool object) {
    if (ok) {
        if (!(object ? end_object() : end_array())) return false;
        return true;
    }
    // The closing is read all the same; its own failure is not reported.
    std::optional<Error> first = std::move(error_);
    error_.reset();
    (void)(object ? end_object() : end_array());
    // An error that had no position, such as one made by fail_message, gets the position reached
    // after the closing was read.
    error_ = std::move(first);
    fix_position();
    return false;
}

// ----- Typed values --------------------------------------------------------------------

bool Reader::invalid_type(std::string_view expected) {
    // Consumes a mismatching scalar whole so that the position lands after it, while a syntax
    // error inside the scalar is reported instead of the type error.
    std::string unexpected;
    switch (peek()) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            unexpected = "null";
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            unexpected = "boolean `true`";
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            unexpected = "boolean `false`";
            break;
        case '"': {
            std::string text;
            if (!parse_string(text)) return false;
            unexpected = describe_string(text);
            break;
        }
        // Containers are named without being consumed.
        case '[': unexpected = "sequence"; break;
        case '{': unexpected = "map"; break;
        default: {
            const int c = peek();
            if (c != '-' && !is_digit(c)) return fail_peek(ErrorCode::expected_some_value);
            Number number;
            if (!parse_number(number)) return false;
            unexpected = describe_number(number);
            break;
        }
    }
    // Example: expected "a string" and the input 5 gives "invalid type: integer `5`, expected a
    // string".
    fail_message("invalid type: " + unexpected + ", expected " + std::string(expected));
    fix_position();
    return false;
}

// expected names the wanted type in the message when the value is not a string.
bool Reader::read_string(std::string& out, std::string_view expected) {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_value);
    if (c != '"') return invalid_type(expected);
    return parse_string(out);
}

// Anything other than true or false becomes a type error against "a boolean".
bool Reader::read_bool(bool& out) {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_value);
    if (c == 't') {
        eat();
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        eat();
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
    }
    return invalid_type("a boolean");
}

// Consumes nothing unless the next character is 'n', so a caller can go on to read the value as
// its real type; "nx" fails as a bad identifier.
bool Reader::read_null(bool& is_null) {
    is_null = false;
    if (skip_whitespace() != 'n') return true;
    eat();
    if (!parse_ident("ull")) return false;
    is_null = true;
    return true;
}

// null resets out; any other value must be a string, with expected naming it in a type error.
bool Reader::read_optional_string(std::optional<std::string>& out, std::string_view expected) {
    bool is_null = false;
    if (!read_null(is_null)) return false;
    if (is_null) {
        out.reset();
        return true;
    }
    std::string text;
    if (!read_string(text, expected)) return false;
    out = std::move(text);
    return true;
}

}  // namespace ostrel::json
