#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/text.h"
#include "util/utf8.h"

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

// A name made of a release's version must fit in a file name (at most 255
// bytes): a version of 300 bytes made the archive's name too long to create.
TEST(BoundedFileName, KeepsShortNamesAndShortensLongOnesApart) {
    const std::string prefix = "ostrel-snapshot-";
    const std::string suffix = ".zip";
    const std::size_t fits = kMaxFileNameBytes - prefix.size() - suffix.size();
    const std::string shared(300, 'v');
    const struct {
        const char* what;
        std::string middle;
        bool unchanged;
    } cases[] = {
        {"a usual version", "6.0.0-snapshot41", true},
        {"empty", "", true},
        {"exactly as long as fits", std::string(fits, 'a'), true},
        {"one byte too long", std::string(fits + 1, 'a'), false},
        {"300 bytes", shared, false},
        {"300 bytes, another last one", shared.substr(0, 299) + "w", false},
        {"300 bytes of three-byte signs", [] {
             std::string text;
             for (int i = 0; i < 100; ++i) text += "\xE2\x82\xAC";  // the euro sign
             return text;
         }(), false},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = bounded_file_name(prefix, c.middle, suffix);
        EXPECT_TRUE(names.insert(name).second) << "two versions share " << name;
        EXPECT_LE(name.size(), kMaxFileNameBytes);
        EXPECT_TRUE(name.starts_with(prefix)) << name;
        EXPECT_TRUE(name.ends_with(suffix)) << name;
        EXPECT_TRUE(is_valid_utf8(name)) << "cut inside a character: " << name;
        if (c.unchanged) {
            EXPECT_EQ(name, prefix + c.middle + suffix);
            continue;
        }
        // As long as it may be, but for a character cut off whole: the
        // start of the version, "-" and 16 hex digits.
        EXPECT_GE(name.size(), kMaxFileNameBytes - 2);
        const std::string digest = name.substr(name.size() - suffix.size() - 16, 16);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        EXPECT_EQ(name[name.size() - suffix.size() - 17], '-') << name;
        const std::string kept = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size() - 17);
        EXPECT_TRUE(c.middle.starts_with(kept)) << name;
        // The same version always gets the same name.
        EXPECT_EQ(bounded_file_name(prefix, c.middle, suffix), name);
    }
}

}  // namespace
}  // namespace ostrel
