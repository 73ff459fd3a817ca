#include <gtest/gtest.h>

#include "util/text.h"

namespace ostrel {
namespace {

TEST(UnicodeLower, MapsBeyondAscii) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"IMAGEJ", "imagej"},
        {"ImageJ-Launcher", "imagej-launcher"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},              // ÉTÉ
        {"\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1"},                // Cyrillic АБ
        {"\xC4\xB0", "i\xCC\x87"},                               // İ becomes i + combining dot
        {"ABC\xFF" "DEF", "abc\xFF" "def"},                      // invalid bytes stay
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.input), c.expected) << c.input;
}

TEST(TrimUnicodeWhitespace, RemovesOnlyTheEdges) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"  abc\n", "abc"},
        {"\t\v\f\r abc def \r\n", "abc def"},
        {"\xC2\xA0" "abc" "\xE3\x80\x80", "abc"},  // no-break space, ideographic space
        {"abc  file.zip", "abc  file.zip"},
        {" \n\t ", ""},
        {"\xC3\xA9", "\xC3\xA9"},                    // a multi-byte letter at the end stays
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace ostrel
