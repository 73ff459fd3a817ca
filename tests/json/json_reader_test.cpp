// The pull reader on its own: syntax, error texts and positions, string
// unescaping, numbers, and skipping values of any depth.

#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json_writer.h"
#include "util/text.h"

namespace ostrel::json {
namespace {

// Skips one value and checks that nothing but white space follows; gives
// "" on success, the error text otherwise.
std::string skip_document(std::string_view text) {
    Reader reader(text);
    // Both steps must succeed: skip_value consumes one value, and end fails with "trailing
    // characters" when anything but white space is left.
    if (!reader.skip_value() || !reader.end()) return reader.error_text();
    return "";
}

// Reads one string value as a text field would; gives the text or "error: ...".
std::string read_text(std::string_view text) {
    Reader reader(text);
    std::string out;
    // The string must be the whole document; end reports anything that follows it.
    if (!reader.read_string(out) || !reader.end()) return "error: " + reader.error_text();
    return out;
}

struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(JsonReaderSkip, AcceptsWellFormedValues) {
    // Skipping checks syntax only: 1e400 is not converted, a lone surrogate escape and a 0xFF byte
    // are not decoded, and a repeated key is allowed; read_string rejects the surrogate and the
    // byte below.
    const std::string_view inputs[] = {
        "null", "true", "false", "0", "-0", "12", "-12.5e+3", "1E-2", "0.5", "1e400", "\"\"",
        "\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"",
        "\"\\uDC00 lone surrogates are scanned, not read\"",
        "[]", "{}", "[[]]", "[1, [2, {\"a\": [3]}], {}]",
        "{\"a\": {\"b\": {}}, \"a\": null}",
        " \t\r\n [ 1 , 2 ] \n",
        "\"\xff bytes inside a skipped string are not decoded\"",
    };
    for (std::string_view input : inputs) {
        EXPECT_EQ(skip_document(input), "") << input;
    }
}

TEST(JsonReaderSkip, ErrorTextsAndPositions) {
    // Lines start at 1 and columns count bytes: an error at a byte gives that byte's 1-based
    // column (the "x" at offset 3 of "{} x" is column 4), while EOF gives the byte count of the
    // last line ("   " is column 3). A leading byte order mark is not accepted.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {" \n\t ", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1]\n]", "trailing characters at line 2 column 1"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "invalid number at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "invalid number at line 1 column 2"},
        {"1e+", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1,]", "expected value at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1}", "expected `,` or `]` at line 1 column 3"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":]", "expected value at line 1 column 6"},
        {"[/* comment */]", "expected value at line 1 column 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skip_document(c.input), c.expected) << c.input;
    }
}

// Depth of 100,000 must succeed both as bare arrays and as objects nested through values.
TEST(JsonReaderSkip, NestingDepthCostsNoStack) {
    constexpr std::size_t kDepth = 100'000;
    std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    EXPECT_EQ(skip_document(arrays), "");

    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"k\":";
    objects += "[1,{\"x\":\"y\"}]";
    objects += std::string(kDepth, '}');
    EXPECT_EQ(skip_document(objects), "");

    std::string unclosed(kDepth, '[');
    // The input ends right after the last '[', so EOF is reported at column 100000, its last byte.
    EXPECT_EQ(skip_document(unclosed), "EOF while parsing a list at line 1 column 100000");

    std::string mismatched = std::string(kDepth, '[') + "}";
    // After a '[' a value or ']' is expected, so the '}' at offset 100000 is reported as "expected
    // value" at column 100001.
    EXPECT_EQ(skip_document(mismatched), "expected value at line 1 column 100001");
}

TEST(JsonReaderSkip, LeavesTheReaderJustBehindTheValue) {
    Reader reader("[1, {\"a\": []}]  , next");
    ASSERT_TRUE(reader.skip_value());
    // "[1, {\"a\": []}]" is 14 bytes, so the reader stops right after the closing ']' and before
    // the spaces.
    EXPECT_EQ(reader.offset(), 14u);
    // skip_whitespace steps over the two spaces and gives the next byte without needing a value
    // there.
    EXPECT_EQ(reader.skip_whitespace(), ',');
}

TEST(JsonReaderStrings, ResolvesEscapes) {
    // A surrogate pair escape combines into one four-byte UTF-8 character; raw UTF-8, '/' and DEL
    // pass through unchanged, and white space around the string is allowed.
    const Case cases[] = {
        {"\"plain\"", "plain"},
        {"\"\"", ""},
        {"\"q\\\"b\\\\s\\/\"", "q\"b\\s/"},
        {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {"\"\\u0041\\u00e9\\u20AC\"", "A\xC3\xA9\xE2\x82\xAC"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"caf\xC3\xA9 /\x7F\"", "caf\xC3\xA9 /\x7F"},
        {" \"spaced\" ", "spaced"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(read_text("\"\\u0000\""), std::string(1, '\0'));
}

TEST(JsonReaderStrings, RejectsBrokenStrings) {
    const Case cases[] = {
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\a\"", "invalid escape at line 1 column 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(c.input), "error: " + std::string(c.expected)) << c.input;
    }
}

// A string reader names the value it found, with the position at its end. Integers that fit u64 or
// i64 are reported as integers, larger ones and -0 as floating point; 1e400 overflows to an error
// while 1e-400 underflows to 0.0. "1." and "1e" end in EOF here, whereas skipping reports "invalid
// number".
TEST(JsonReaderTypes, NamesTheValueThatCameInstead) {
    // What a text field says about each kind of value in its place.
    const Case cases[] = {
        {"null", "invalid type: null, expected a string at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
        {"false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
        {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
        {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected a string at line 1 column 20"},
        {"-9223372036854775808", "invalid type: integer `-9223372036854775808`, expected a string at line 1 column 20"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected a string at line 1 column 20"},
        {"123456789012345678901234567890",
         "invalid type: floating point `1.2345678901234568e29`, expected a string at line 1 column 30"},
        {"-0", "invalid type: floating point `-0.0`, expected a string at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
        {"1e3", "invalid type: floating point `1000.0`, expected a string at line 1 column 3"},
        {"1e300", "invalid type: floating point `1e300`, expected a string at line 1 column 5"},
        {"2.5E-7", "invalid type: floating point `2.5e-7`, expected a string at line 1 column 6"},
        {"0.0001", "invalid type: floating point `0.0001`, expected a string at line 1 column 6"},
        {"1e-400", "invalid type: floating point `0.0`, expected a string at line 1 column 6"},
        {"1e400", "number out of range at line 1 column 5"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"[\"x\"]", "invalid type: sequence, expected a string at line 1 column 0"},
        {" {}", "invalid type: map, expected a string at line 1 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"nil", "expected ident at line 1 column 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(c.input), "error: " + std::string(c.expected)) << c.input;
    }
}

TEST(JsonReaderTypes, QuotesAStringInPlaceOfAnotherType) {
    const Case cases[] = {
        {"\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
        {"\"a\\\"b\\\\c\\n\\t\\r\\u0000\"", "invalid type: string \"a\\\"b\\\\c\\n\\t\\r\\0\", expected a boolean at line 1 column 21"},
        {"\"\\u0001\\u007f it's\"", "invalid type: string \"\\u{1}\\u{7f} it's\", expected a boolean at line 1 column 19"},
        {"\"\xC3\xA9\"", "invalid type: string \"\xC3\xA9\", expected a boolean at line 1 column 4"},
    };
    for (const Case& c : cases) {
        Reader reader(c.input);
        bool value = false;
        EXPECT_FALSE(reader.read_bool(value)) << c.input;
        EXPECT_EQ(reader.error_text(), c.expected) << c.input;
    }
}

// A record of two texts, to drive read_struct and read_seq.
struct Pair {
    // Both fields are optional so an absent or null value stays empty and read_pair shows it as
    // "-".
    std::optional<std::string> a;
    std::optional<std::string> b;
};
// The order of the keys gives the field indices read_struct passes to the callback: "a" is 0 and
// "b" is 1.
constexpr std::string_view kPairKeys[] = {"a", "b"};

// array_required is the fewest elements the array form accepts, and object_required is a bitmask
// with bit i set when kPairKeys[i] must appear in the object form.
std::string read_pair(std::string_view text, std::size_t array_required, std::uint32_t object_required) {
    const StructShape shape{"struct Pair", kPairKeys, array_required, object_required};
    Reader reader(text);
    Pair pair;
    // The callback is called with the field index for each known key, or for each array position,
    // and must read that value itself.
    const bool ok = reader.read_struct(shape, [&](std::size_t field) {
        return reader.read_optional_string(field == 0 ? pair.a : pair.b);
    });
    if (!ok || !reader.end()) return "error: " + reader.error_text();
    return pair.a.value_or("-") + "," + pair.b.value_or("-");
}

TEST(JsonReaderStruct, ObjectAndArrayForms) {
    // Unknown keys are skipped with values of any shape, even repeated; key escapes are decoded
    // before matching; matching is case-sensitive; a repeated known key fails even when the first
    // value was null; an array longer than the keys fails as trailing characters.
    const Case cases[] = {
        {"{}", "-,-"},
        {"{\"a\":\"1\",\"b\":\"2\"}", "1,2"},
        {"{\"b\":\"2\",\"zz\":[{\"a\":1}],\"zz\":0}", "-,2"},
        {"{\"\\u0061\":\"1\"}", "1,-"},
        {"{\"A\":\"1\"}", "-,-"},
        {"[\"1\",\"2\"]", "1,2"},
        {"[null,null]", "-,-"},
        {"[\"1\"]", "1,-"},
        {"[]", "-,-"},
        {"{\"a\":null,\"a\":\"1\"}", "error: duplicate field `a` at line 1 column 13"},
        {"{\"a\":\"1\",\"a\" :\"2\"}", "error: duplicate field `a` at line 1 column 13"},
        {"[\"1\",\"2\",\"3\"]", "error: trailing characters at line 1 column 10"},
        {"[\"1\",\"2\",]", "error: trailing comma at line 1 column 10"},
        {"null", "error: invalid type: null, expected struct Pair at line 1 column 4"},
        {"7", "error: invalid type: integer `7`, expected struct Pair at line 1 column 1"},
        {"{\"a\":7}", "error: invalid type: integer `7`, expected a string at line 1 column 6"},
        {"{\"a\":\"1\",}", "error: trailing comma at line 1 column 10"},
        {"{\"a\":\"1\"", "error: EOF while parsing an object at line 1 column 8"},
        {"[\"1\"", "error: EOF while parsing a list at line 1 column 4"},
        {"[\"1\",", "error: EOF while parsing a value at line 1 column 5"},
        {"{\"a\":\"1\",", "error: EOF while parsing a value at line 1 column 9"},
        {"{\"a\":\"1\"} {}", "error: trailing characters at line 1 column 11"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_pair(c.input, 0, 0), c.expected) << c.input;
    }
}

TEST(JsonReaderStruct, RequiredValuesAndKeys) {
    // The message gives the key count of two even though only one element was required.
    EXPECT_EQ(read_pair("[\"1\"]", 2, 0), "error: invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
    EXPECT_EQ(read_pair("[]", 1, 0), "error: invalid length 0, expected struct Pair with 2 elements at line 1 column 2");
    // 0b10 requires only "b", so the object with only "a" fails once its closing brace is reached.
    EXPECT_EQ(read_pair("{\"a\":\"1\"}", 0, 0b10), "error: missing field `b` at line 1 column 9");
    EXPECT_EQ(read_pair("{ }", 0, 0b11), "error: missing field `a` at line 1 column 3");
    // Required keys may come in any order.
    EXPECT_EQ(read_pair("{\"b\":\"2\",\"a\":\"1\"}", 0, 0b11), "1,2");
}

TEST(JsonReaderSeq, ReadsEachElement) {
    // White space on either side of the commas is allowed.
    Reader reader("[\"x\", \"y\" ,\"z\"]");
    std::vector<std::string> items;
    ASSERT_TRUE(reader.read_seq([&] {
        std::string s;
        if (!reader.read_string(s)) return false;
        items.push_back(s);
        return true;
    }));
    EXPECT_EQ(items, (std::vector<std::string>{"x", "y", "z"}));

    // An object in place of a sequence fails before the callback is ever called.
    Reader not_array("{\"x\":1}");
    EXPECT_FALSE(not_array.read_seq([] { return true; }));
    EXPECT_EQ(not_array.error_text(), "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(JsonReaderPosition, CountsLinesAndBytes) {
    // Offsets: the first '\n' is 2, "cd" starts at 3, the two bytes of the accented letter are 6
    // and 7, "x" is 8 and the end is 9.
    Reader reader("ab\ncd\n\xC3\xA9x");
    EXPECT_EQ(reader.position_at(0).line, 1u);
    EXPECT_EQ(reader.position_at(0).column, 0u);
    EXPECT_EQ(reader.position_at(2).column, 2u);
    EXPECT_EQ(reader.position_at(3).line, 2u);
    EXPECT_EQ(reader.position_at(3).column, 0u);
    EXPECT_EQ(reader.position_at(9).line, 3u);
    // The column counts bytes since the last newline: the two bytes of the accented letter plus
    // "x" give 3.
    EXPECT_EQ(reader.position_at(9).column, 3u);  // columns count bytes
}

TEST(JsonWriter, EscapesOnlyWhatMustBe) {
    std::string out;
    append_quoted(out, std::string_view("q\" b\\ \b\t\n\f\r \x01\x1f\0 / \x7f \xC3\xA9", 22));
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\\u0000 / \x7f \xC3\xA9\"");
}

TEST(JsonWriter, WrittenStringsReadBack) {
    std::string all;
    // Every ASCII byte, NUL and controls included, plus a two-byte and a four-byte UTF-8 character
    // must come back unchanged through the reader.
    for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
    all += "\xC3\xA9\xF0\x9F\x98\x80";
    std::string quoted;
    append_quoted(quoted, all);
    EXPECT_EQ(read_text(quoted), all);
}

}  // namespace
}  // namespace ostrel::json
