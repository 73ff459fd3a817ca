// The one UTF-8 decoder and the lossy display built on it: every ill-formed
// sequence gives one U+FFFD per maximal subpart, wherever the text is shown.

#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/text.h"

namespace ostrel {
namespace {

// Tests for the UTF-8 decoder, validator, encoder and lossy display. A parameterized table checks
// that `utf8_lossy` yields the expected marks and that `is_valid_utf8` agrees with it. Direct
// tests then check `decode_utf8` on single leading characters, `append_utf8` on each encoded
// length, and `unicode_lower` on ill-formed input. `kMark` is the three-byte encoding of U+FFFD
// that lossy output inserts.
constexpr std::string_view kMark = "\xEF\xBF\xBD";  // U+FFFD

// Appends `count` copies of the mark, so `marks(3)` is nine bytes; zero or a negative count gives
// an empty string.
std::string marks(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += kMark;
    return out;
}

// One table row. `bytes` is built from a literal with no zero byte, so its length covers every
// byte given.
struct Case {
    const char* what;
    std::string_view bytes;
    std::string lossy;  // what utf8_lossy shows
};

class Utf8Sequences : public ::testing::TestWithParam<Case> {};

// A valid input comes back unchanged, even the mark itself, while any ill-formed byte becomes a
// mark. So "unchanged" and "valid" must hold together.
TEST_P(Utf8Sequences, ShowOneMarkPerMaximalSubpart) {
    const Case& c = GetParam();
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.what;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.lossy == c.bytes) << c.what;
}

// Rows count marks per maximal subpart. For example, `"\xE1\xC0\x80"` gives three marks: `C0`
// cannot follow `E1`, so `E1` stands alone, and `C0` and `80` each start nothing valid. In the
// last row, `F1 80 80`, `E1 80` and `C2` are one subpart each, giving three marks before `b`.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Sequences,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"ascii", "plain text", "plain text"},
        Case{"two bytes", "\xC3\xA9", "\xC3\xA9"},
        Case{"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        Case{"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        Case{"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Case{"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        Case{"first after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        Case{"the mark itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        Case{"truncated 2-byte", "\xC3", marks(1)},
        Case{"truncated 2-byte before text", "\xC3" "a", marks(1) + "a"},
        Case{"truncated 3-byte", "\xE2\x82", marks(1)},
        Case{"truncated 3-byte before text", "\xE2\x82" "a", marks(1) + "a"},
        Case{"truncated 3-byte before a character", "\xE2\x82\xC3\xA9", marks(1) + "\xC3\xA9"},
        Case{"truncated 4-byte, three of four", "\xF0\x9F\x98", marks(1)},
        Case{"truncated 4-byte, two of four", "\xF0\x9F", marks(1)},
        Case{"truncated 4-byte before text", "x\xF0\x9F\x98y", "x" + marks(1) + "y"},
        Case{"lead byte alone", "\xF0", marks(1)},
        Case{"overlong 2-byte C0", "\xC0\x80", marks(2)},
        Case{"overlong 2-byte C1", "\xC1\xBF", marks(2)},
        Case{"overlong 3-byte", "\xE0\x80\x80", marks(3)},
        Case{"overlong 3-byte, highest", "\xE0\x9F\xBF", marks(3)},
        Case{"overlong 4-byte", "\xF0\x80\x80\x80", marks(4)},
        Case{"overlong 4-byte, highest", "\xF0\x8F\xBF\xBF", marks(4)},
        Case{"leading surrogate", "\xED\xA0\x80", marks(3)},
        Case{"trailing surrogate", "\xED\xBF\xBF", marks(3)},
        Case{"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", marks(6)},
        Case{"above U+10FFFF after F4", "\xF4\x90\x80\x80", marks(4)},
        Case{"above U+10FFFF, lead F5", "\xF5\x80\x80\x80", marks(4)},
        Case{"five-byte form", "\xF8\x88\x80\x80\x80", marks(5)},
        Case{"byte FF", "\xFF", marks(1)},
        Case{"lone continuation byte", "\x80", marks(1)},
        Case{"two continuation bytes", "\xBF\x80", marks(2)},
        Case{"continuation byte in text", "a\x80" "b", "a" + marks(1) + "b"},
        Case{"three-byte start then a bad second byte", "\xE1\xC0\x80", marks(3)},
        Case{"the Unicode standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
             "a" + marks(3) + "b" + marks(1) + "c" + marks(2) + "d"}));

// `decode_utf8` reads only the first character, so `"\xC3\xA9z"` has length 2. An empty input
// gives length 0 and is not valid.
TEST(DecodeUtf8, GivesTheCodePointOrTheLengthOfTheMaximalSubpart) {
    struct Step {
        std::string_view bytes;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    // A truncated but well-begun sequence reports its whole prefix length (3 for `F0 9F 98`). A
    // lead whose second byte is out of range reports length 1.
    const Step steps[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9z", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xF0\x9F\x98", kReplacementCharacter, 3, false},
        {"\xF0\x9F\x98" "a", kReplacementCharacter, 3, false},
        {"\xE2\x82", kReplacementCharacter, 2, false},
        {"\xE0\x80\x80", kReplacementCharacter, 1, false},
        {"\xED\xA0\x80", kReplacementCharacter, 1, false},
        {"\xF4\x90\x80\x80", kReplacementCharacter, 1, false},
        {"\x80\x80", kReplacementCharacter, 1, false},
        {"", kReplacementCharacter, 0, false},
    };
    for (const Step& step : steps) {
        const Utf8Char c = decode_utf8(step.bytes);
        EXPECT_EQ(c.valid, step.valid) << testing::PrintToString(step.bytes);
        EXPECT_EQ(c.length, step.length) << testing::PrintToString(step.bytes);
        EXPECT_EQ(c.code_point, step.code_point) << testing::PrintToString(step.bytes);
    }
}

// The rejected inputs cover a lone continuation byte, overlongs, a surrogate, values above
// U+10FFFF, an `F5` lead, truncation and `FF`.
TEST(Utf8, StrictValidationAndLossyDisplay) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
    const std::string_view bad[] = {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                                    "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xC3", "\xE2\x82", "\xFF"};
    for (std::string_view b : bad) EXPECT_FALSE(is_valid_utf8(b)) << testing::PrintToString(b);

    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");           // one truncated sequence, one mark
    // `80` is not allowed after `E0`, so each byte is its own subpart. This differs from the
    // truncated `F0 9F 98`, which is one subpart.
    EXPECT_EQ(utf8_lossy("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");   // two ill-formed bytes
}

// One code point of each encoded length from one to four bytes, plus U+10FFFF, appended in order
// to the same string.
TEST(Utf8, EncodesEveryLength) {
    std::string out;
    for (char32_t c : {char32_t{0x41}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
        append_utf8(out, c);
    }
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

// Letters around the ill-formed bytes are lowered, while the truncated and overlong bytes pass
// through untouched.
TEST(Utf8, LowerCasingKeepsIllFormedBytesAsTheyAre) {
    EXPECT_EQ(unicode_lower("A\xF0\x9F\x98" "B\xC0\x80\xC3\x89"), "a\xF0\x9F\x98" "b\xC0\x80\xC3\xA9");
}

}  // namespace
}  // namespace ostrel
