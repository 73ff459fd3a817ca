// How the cards lay out their texts: where a long text breaks into lines,
// and how a text that needs more room than its card has is cut short.
// Drawn headless with ImGui's default font, whose glyphs all advance alike,
// so a column is given as a number of characters.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/cards/style.h"
#include "test_cards_harness.h"

namespace ostrel::gui {
namespace {

using test::Harness;

// A column `chars` characters wide, half a character to spare so that a
// line of exactly that many characters fits.
float column_of(double chars) {
    return text_size(std::string(1, 'x'), TextStyle::Body).x * static_cast<float>(chars + 0.5);
}

std::vector<std::string> lines_of(const std::string& text, double chars) {
    std::vector<std::string> out;
    for (const TextLine& line : wrap_text(text, TextStyle::Body, column_of(chars))) out.emplace_back(line.text);
    return out;
}

TEST(CardsText, WrapsAtSpacesAndBreaksOnlyAWordWiderThanTheColumn) {
    Harness h;
    const struct {
        const char* what;
        std::string text;
        double chars;
        std::vector<std::string> lines;
    } cases[] = {
        {"a path keeps its dots and commas; the word that does not fit is broken where it must be",
         "Failed to create file /tmp/ostrel-snapshot-6.1.0-(snapshot-7).zip: File exists",
         30,
         {"Failed to create file", "/tmp/ostrel-snapshot-6.1.0-(sn", "apshot-7).zip: File exists"}},
        {"a URL",
         "See https://releases.example.test/ostrel/6.1.0/changes.html, for details",
         30,
         {"See", "https://releases.example.test/", "ostrel/6.1.0/changes.html, for", "details"}},
        {"one long word", std::string(70, 'w'), 30, {std::string(30, 'w'), std::string(30, 'w'), std::string(10, 'w')}},
        {"a plain sentence, lines filled to the last character that fits",
         "The quick brown fox jumps over the lazy dog, and then it runs away.",
         30,
         {"The quick brown fox jumps over", "the lazy dog, and then it runs", "away."}},
        {"punctuation inside a word is no place to break", "a.b,c.d", 5, {"a.b,c", ".d"}},
        {"the blanks a break falls on go with it", "aaaa    bbbb", 6, {"aaaa", "bbbb"}},
        {"line breaks start lines, empty ones included; blanks within a line stay",
         "one\n\ntwo  three",
         30,
         {"one", "", "two  three"}},
        {"a word is broken between characters, never inside one",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         3,
         {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
        {"a text that fits is one line", "Launching...", 30, {"Launching..."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines_of(c.text, c.chars), c.lines) << c.what;
    }
}

TEST(CardsText, EveryLineIsAsWideAsItsTextAndNoWiderThanTheColumn) {
    Harness h;
    const std::string text = "Download failed: Failed to create file /tmp/a/ostrel-snapshot-6.1.0-(snapshot-7).zip: "
                             "File exists (os error 17)";
    const float width = column_of(24);
    for (const TextLine& line : wrap_text(text, TextStyle::Body, width)) {
        EXPECT_LE(line.width, width) << line.text;
        EXPECT_FLOAT_EQ(line.width, text_size(line.text, TextStyle::Body).x) << line.text;
        EXPECT_FALSE(line.elided);
    }
}

}  // namespace
}  // namespace ostrel::gui
