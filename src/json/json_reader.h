#pragma once
// The strict JSON pull reader shared by the settings file and the release
// service's answer.
// Uses util/ only.
//
// The reader holds the input bytes and a position in them. Record readers pull
// one value after another from it and build their records directly from the
// text: there is no document tree. The syntax is RFC 8259 JSON, nothing more
// (no comments, no trailing commas, no byte-order mark); strings must be UTF-8.
//
// Error texts follow the conventions of the well-known strict deserialisers,
// so the settings warning reads as users know it: "EOF while parsing a value",
// "trailing characters",
// "invalid type: null, expected a string", "duplicate field `x`", and so on,
// followed by " at line L column C" once a position is known. Line and column
// are 1-based, the column counted in bytes; an error found while looking at
// the next byte points at that byte, one found after taking a byte points at
// the byte taken.
//
// Every operation returns true on success. On failure it returns false and the
// reader keeps the error; the caller stops and hands error() on. Nothing throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::json {

// The syntax errors, each with one fixed text.
enum class ErrorCode {
    eof_while_parsing_list,
    eof_while_parsing_object,
    eof_while_parsing_string,
    eof_while_parsing_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_some_ident,
    expected_some_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character_while_parsing_string,
    key_must_be_a_string,
    lone_leading_surrogate_in_hex_escape,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
};

struct Position {
    std::size_t line = 0;    // 1-based; 0 means "no position known"
    std::size_t column = 0;  // bytes since the start of the line
};

struct Error {
    std::string message;
    Position position;

    // message, followed by " at line L column C" when a position is known.
    std::string text() const;
};

// A number as the reader found it: an unsigned integer, a negative integer,
// or a floating-point value for everything else (fractions, exponents,
// integers beyond 64 bits, and -0).
struct Number {
    enum class Kind { unsigned_integer, signed_integer, floating_point } kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// The shape of a record with named fields, read in object or array form.
struct StructShape {
    // The expected-value description, e.g. "struct Config".
    std::string_view description;
    // The JSON keys in declared order; at most 32.
    std::span<const std::string_view> keys;
    // How many leading values the array form must give; the rest may be left
    // off at the end and keep their defaults.
    std::size_t array_required = 0;
    // Bit i set: the object form must name keys[i] ("missing field").
    std::uint32_t object_required = 0;
};

class Reader {
public:
    explicit Reader(std::string_view input) : input_(input) {}

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // ----- Where the reader stands -------------------------------------------------
    std::size_t offset() const { return index_; }
    std::string_view input() const { return input_; }
    // Line and column of a byte offset: the column is the offset minus the
    // offset at which its line starts.
    Position position_at(std::size_t offset) const;
    // The position just behind the last byte taken, and that of the next byte.
    Position position() const { return position_at(index_); }
    Position peek_position() const { return position_at(index_ < input_.size() ? index_ + 1 : index_); }

    // ----- Bytes -------------------------------------------------------------------
    // The next byte, or -1 at the end of the input.
    int peek() const { return index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : -1; }
    void eat() { ++index_; }
    int next() { return index_ < input_.size() ? static_cast<unsigned char>(input_[index_++]) : -1; }
    // Skips space, tab, line feed and carriage return; returns peek().
    int skip_whitespace();

    // ----- Scalars -----------------------------------------------------------------
    // The rest of a literal whose first letter has been taken ("ull" of null).
    bool parse_ident(std::string_view rest);
    // A string, the reader on its opening quote. Escapes are resolved,
    // surrogate pairs joined, and the result must be UTF-8.
    bool parse_string(std::string& out);
    // A number, the reader on its '-' or first digit.
    bool parse_number(Number& out);
    // The same without building anything; skipped values are scanned, not
    // read, so a skipped string may hold any escape that is well-formed.
    bool skip_string();
    bool skip_number();
    // Any one value, however deep it nests. Iterative: the open arrays and
    // objects are kept on a list of their own, so the depth costs one byte of
    // heap each and no stack.
    bool skip_value();

    // ----- Arrays and objects --------------------------------------------------------
    // Before each element: `has` tells whether one follows (false at ']').
    // `first` starts true and is kept by the caller for the whole array.
    bool array_has_next(bool& first, bool& has);
    // Before each key: `has` tells whether one follows (false at '}'). The
    // reader then stands on the key's opening quote.
    bool object_has_next(bool& first, bool& has);
    bool object_colon();
    // After the last element or entry: the closing bracket or brace.
    bool end_array();
    bool end_object();
    // After the top-level value: only white space may follow.
    bool end();

    // ----- Typed values ------------------------------------------------------------
    // A string; any other value is a type mismatch naming `expected`.
    bool read_string(std::string& out, std::string_view expected = "a string");
    // true or false; any other value is a type mismatch naming "a boolean".
    bool read_bool(bool& out);
    // Takes a null if one comes (is_null = true); otherwise takes nothing.
    bool read_null(bool& is_null);
    // An optional string: null gives nothing.
    bool read_optional_string(std::optional<std::string>& out, std::string_view expected = "a string");

    // A record in object form ({"key": value, ...}) or array form ([v1, v2,
    // ...]). read_field(i) reads the value of shape.keys[i] wherever it comes,
    // and must return false with the reader's error set on failure.
    //  - object form: keys match byte for byte; an unknown key's value is
    //    skipped; a known key seen twice is "duplicate field `k`" (checked
    //    before its value is read); a required key that never came is
    //    "missing field `k`".
    //  - array form: at most keys.size() values in field order; fewer than
    //    array_required is "invalid length n, expected {description} with
    //    {keys.size()} elements"; more is "trailing characters".
    //  - anything else is "invalid type: ..., expected {description}".
    template <class ReadField>
    bool read_struct(const StructShape& shape, ReadField&& read_field);

    // An array whose elements read_element() reads one by one; any other
    // value is a type mismatch naming "a sequence".
    template <class ReadElement>
    bool read_seq(ReadElement&& read_element);

    // Takes the value that stands next (a scalar whole; nothing of an array
    // or object) and fails with "invalid type: {it}, expected {expected}".
    // Always returns false.
    bool invalid_type(std::string_view expected);

    // ----- Errors ------------------------------------------------------------------
    // Each sets the error and returns false: at position(), at
    // peek_position(), or without a position (attached later by
    // fix_position, which the containers call on their way out).
    bool fail(ErrorCode code);
    bool fail_peek(ErrorCode code);
    bool fail_message(std::string message);
    void fix_position();

    bool failed() const { return error_.has_value(); }
    const Error& error() const { return *error_; }
    std::string error_text() const { return error_ ? error_->text() : std::string(); }

private:
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool decode_hex_escape(std::uint32_t& out);
    bool skip_escape();
    bool parse_integer(bool positive, std::size_t start, Number& out);

    // Finishes a container whose contents gave `ok`: reads its closing
    // bracket or brace (as the strict deserialiser does, even after a
    // failure inside, which moves the position a failure without one gets).
    bool finish_container(bool ok, bool object);

    template <class ReadField>
    bool read_struct_array(const StructShape& shape, ReadField& read_field);
    template <class ReadField>
    bool read_struct_object(const StructShape& shape, ReadField& read_field);

    std::string_view input_;
    std::size_t index_ = 0;
    std::optional<Error> error_;
    std::string key_;  // scratch for object keys
};

// "invalid length {n}, expected {description} with {count} elements".
std::string invalid_length_message(std::size_t found, const StructShape& shape);

// ----- Template definitions ------------------------------------------------------------

template <class ReadField>
bool Reader::read_struct(const StructShape& shape, ReadField&& read_field) {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_value);
    if (c == '[') {
        eat();
        return finish_container(read_struct_array(shape, read_field), false);
    }
    if (c == '{') {
        eat();
        return finish_container(read_struct_object(shape, read_field), true);
    }
    return invalid_type(shape.description);
}

template <class ReadField>
bool Reader::read_struct_array(const StructShape& shape, ReadField& read_field) {
    bool first = true;
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
        bool has = false;
        if (!array_has_next(first, has)) return false;
        if (!has) {
            if (i < shape.array_required) return fail_message(invalid_length_message(i, shape));
            return true;  // the rest keep their defaults
        }
        if (!read_field(i)) return false;
    }
    return true;  // a further value is left to end_array: trailing characters
}

template <class ReadField>
bool Reader::read_struct_object(const StructShape& shape, ReadField& read_field) {
    std::uint32_t seen = 0;
    bool first = true;
    for (;;) {
        bool has = false;
        if (!object_has_next(first, has)) return false;
        if (!has) break;
        if (!parse_string(key_)) return false;

        std::size_t field = shape.keys.size();
        for (std::size_t i = 0; i < shape.keys.size(); ++i) {
            if (shape.keys[i] == key_) {
                field = i;
                break;
            }
        }
        if (field == shape.keys.size()) {
            if (!object_colon() || !skip_value()) return false;
            continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << field;
        if (seen & bit) return fail_message("duplicate field `" + key_ + "`");
        seen |= bit;
        if (!object_colon()) return false;
        if (!read_field(field)) return false;
    }
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
        const std::uint32_t bit = std::uint32_t{1} << i;
        if ((shape.object_required & bit) && !(seen & bit)) {
            return fail_message("missing field `" + std::string(shape.keys[i]) + "`");
        }
    }
    return true;
}

template <class ReadElement>
bool Reader::read_seq(ReadElement&& read_element) {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(ErrorCode::eof_while_parsing_value);
    if (c != '[') return invalid_type("a sequence");
    eat();
    bool ok = true;
    bool first = true;
    for (;;) {
        bool has = false;
        if (!array_has_next(first, has)) {
            ok = false;
            break;
        }
        if (!has) break;
        if (!read_element()) {
            ok = false;
            break;
        }
    }
    return finish_container(ok, false);
}

}  // namespace ostrel::json
