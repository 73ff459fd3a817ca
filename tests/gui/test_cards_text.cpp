// How the cards lay out their texts: where a long text breaks into lines,
// and how a text that needs more room than its card has is cut short.
// Drawn headless with ImGui's default font, whose glyphs all advance alike,
// so a column is given as a number of characters.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gui/cards/status_card.h"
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

// Characters the default font lacks, drawn from the fallback glyphs and
// wider than its "?": arrows, operators, Vietnamese and an emoji.
const std::string kFallbackWords = "← ≤ Tiếng Việt 😀";
std::string emoji(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "😀";
    return text;
}
std::string data_folder_error() {
    return "Data folder /home/tester/.local/share/" + kFallbackWords + "/" + kFallbackWords + "/" + kFallbackWords +
           "/OstrelLauncher is not private to this user";
}
std::string url_error() {
    return "Download failed: Failed to download https://releases.example.test/" + emoji(120) +
           "/ostrel.zip: 404 Not Found";
}

TEST(CardsText, EveryLineIsAsWideAsItsTextAndNoWiderThanTheColumn) {
    Harness h;
    const float width = column_of(24);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a path", "Download failed: Failed to create file /tmp/a/ostrel-snapshot-6.1.0-(snapshot-7).zip: "
                   "File exists (os error 17)"},
        {"fallback characters among words", data_folder_error()},
        {"a word of fallback characters", "Ostrel " + emoji(60) + " is up to date."},
        {"fallback characters in a URL", url_error()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const TextLine& line : wrap_text(c.text, TextStyle::Body, width)) {
            EXPECT_LE(line.width, width) << line.text;
            EXPECT_FLOAT_EQ(line.width, text_size(line.text, TextStyle::Body).x) << line.text;
            EXPECT_FALSE(line.elided);
        }
    }
}

TEST(CardsText, AtMostSoManyLinesTheLastEndingInAnEllipsisThatFits) {
    Harness h;
    const float width = column_of(10);
    // The default font lacks "…"; its fallback glyph is two characters wide,
    // give or take half a character, so a last line keeps 8 of them.
    const float ellipsis = text_size(kEllipsis, TextStyle::Body).x;
    ASSERT_GT(ellipsis, column_of(1.0));
    ASSERT_LT(ellipsis, column_of(2.0));
    const struct {
        const char* what;
        std::string text;
        std::size_t max_lines;
        std::vector<std::string> lines;
        bool elided;
    } cases[] = {
        {"words beyond the last line", "aaaa bbbb cccc dddd eeee ffff", 2, {"aaaa bbbb", "cccc ddd"}, true},
        {"the last line shortened for the ellipsis", "aaaa bbbbb ccc", 1, {"aaaa bbb"}, true},
        {"a word broken inside", std::string(35, 'w'), 3, {std::string(10, 'w'), std::string(10, 'w'), std::string(8, 'w')}, true},
        {"more paragraphs", "one\ntwo\nthree", 2, {"one", "two"}, true},
        {"exactly as many lines as allowed", "one\ntwo", 2, {"one", "two"}, false},
        {"one line only", "aaaa bbbb cccc", 1, {"aaaa bbb"}, true},
    };
    for (const auto& c : cases) {
        const std::vector<TextLine> lines = wrap_text(c.text, TextStyle::Body, width, c.max_lines);
        std::vector<std::string> texts;
        for (const TextLine& line : lines) texts.emplace_back(line.text);
        EXPECT_EQ(texts, c.lines) << c.what;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().elided, c.elided) << c.what;
        if (c.elided) {
            EXPECT_LE(lines.back().width + ellipsis, width) << c.what;
        }
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_FALSE(lines[i].elided) << c.what;
    }
}

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n') out.push_back(c);
    }
    return out;
}

// Texts of a megabyte, as a release service or a file system can produce
// them: one endless word, and endless words and lines.
std::string megabyte_word() { return std::string(1 << 20, 'n'); }
std::string megabyte_of_lines() {
    std::string text = "Failed to create file /tmp/ostrel-snapshot-";
    while (text.size() < (1u << 20)) text += "6.1.0 snapshot name too long\n";
    return text + ": File name too long (os error 36)";
}

// What the cards draw with: a logo, settings that nobody saves, and a
// context pointing at them.
struct CardWorld {
    Texture logo{"ostrel-logo-light", 1, 1024, 291};
    Config config;
    std::optional<Clock::time_point> auto_update_at;
    CardContext ctx;

    CardWorld() {
        ctx.logo_light = &logo;
        ctx.config = &config;
        ctx.auto_update_at = &auto_update_at;
        ctx.cancel = make_cancel_flag();
        ctx.save_settings = [](const Config&) {};
        ctx.open_url = [](const std::string&) {};
    }
};

// The launcher window is 520 by 420; the cards are drawn into its central
// panel, as the window does.
struct CardsInTheWindow : ::testing::Test, CardWorld {
    Harness h{{520.0f, 420.0f}};
};

bool inside(const Rect& r, const Rect& window) {
    return r.min.x >= window.min.x && r.min.y >= window.min.y && r.max.x <= window.max.x && r.max.y <= window.max.y;
}
bool overlap(const Rect& a, const Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// A frame that laid out the whole megabyte would take seconds. The
// sanitizers slow every instruction down several times over, so their
// builds get a bound of their own.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds kHugeTextFrameBound{2000};
#else
constexpr std::chrono::milliseconds kHugeTextFrameBound{250};
#endif

TEST_F(CardsInTheWindow, AMegabyteOfTextLeavesEveryButtonInsideTheWindow) {
    for (const std::string& huge : {megabyte_word(), megabyte_of_lines()}) {
        ReleaseInfo release;
        release.version = huge;
        release.changelog_url = huge;
        const struct {
            const char* name;
            AppState state;
        } cases[] = {
            {"error", state::Error{huge}},
            {"launcher update failed", state::LauncherUpdateFailed{huge}},
            {"downloading", state::Downloading{huge, {512, 1024, 100.0}}},
            {"installing", state::Installing{huge}},
            {"updating the launcher", state::UpdatingLauncher{huge, {512, 0, 0.0}}},
            {"launching", state::Launching{huge}},
            {"offline", state::Offline{huge}},
            {"up to date", state::UpToDate{huge}},
            {"update available", state::UpdateAvailable{release, huge}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (huge.find(' ') == std::string::npos ? ", one word" : ", lines"));
            const auto started = std::chrono::steady_clock::now();
            h.frame([&] { (void)draw_central_card(ctx, c.state, false); });
            EXPECT_LT(std::chrono::steady_clock::now() - started, kHugeTextFrameBound)
                << "a frame lays out only what it shows";
            const Rect window = h.inner();
            std::vector<Rect> controls;
            for (const DrawnItem& item : h.items()) {
                if (item.kind == DrawnItem::Kind::Area) continue;
                EXPECT_TRUE(inside(item.rect, window)) << item.label.substr(0, 40) << " at " << item.rect;
                if (item.kind == DrawnItem::Kind::Button || item.kind == DrawnItem::Kind::ProgressBar ||
                    item.kind == DrawnItem::Kind::CheckBox) {
                    controls.push_back(item.rect);
                }
            }
            for (const DrawnItem& item : h.items()) {
                if (item.kind != DrawnItem::Kind::Text || item.label.size() < 1000) continue;
                for (const Rect& control : controls) {
                    EXPECT_FALSE(overlap(item.rect, control)) << "the text runs into a control at " << control;
                }
            }
        }
    }
}

// Texts with characters the font lacks are wrapped, elided and centred by
// the room their fallback glyphs take: no line runs past its column, and
// every character is shown but where a "…" stands for the rest.
TEST_F(CardsInTheWindow, LinesWithFallbackGlyphsKeepToTheirColumn) {
    // A version that the font's "?" would fit on the row's one line.
    ReleaseInfo release;
    release.version = emoji(30);
    const std::string offered = "You can update to Ostrel " + release.version;
    const struct {
        const char* name;
        AppState state;
        const char* column;   // the area whose width every line keeps to
        std::string elided;   // the label whose last line ends in "…"
    } cases[] = {
        {"a data folder in the error", state::Error{data_folder_error()}, "screen", ""},
        {"a version in the up-to-date heading", state::UpToDate{emoji(60)}, "screen", ""},
        {"a URL in the error", state::Error{url_error()}, "screen", ""},
        {"a version in the offer's row", state::UpdateAvailable{release, "5.9.0"}, "update card", offered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.frame([&] { (void)draw_central_card(ctx, c.state, false); });
        const std::optional<DrawnItem> column = h.find(DrawnItem::Kind::Area, c.column);
        ASSERT_TRUE(column);
        for (const DrawnItem& line : h.all(DrawnItem::Kind::Line)) {
            EXPECT_GE(line.rect.min.x, column->rect.min.x) << line.label << " at " << line.rect;
            EXPECT_LE(line.rect.max.x, column->rect.max.x) << line.label << " at " << line.rect;
        }
        for (const DrawnItem& text : h.all(DrawnItem::Kind::Text)) {
            const std::vector<DrawnItem> lines = h.lines_of(text.label);
            if (lines.empty()) continue;  // a button's label, on one line of its own
            std::string shown;
            for (const DrawnItem& line : lines) shown += line.label;
            if (text.label == c.elided) {
                ASSERT_TRUE(shown.ends_with(kEllipsis)) << shown;
                shown.resize(shown.size() - kEllipsis.size());
                EXPECT_TRUE(without_blanks(text.label).starts_with(without_blanks(shown))) << shown;
            } else {
                EXPECT_EQ(without_blanks(shown), without_blanks(text.label));
            }
        }
    }
}

// Texts are measured by one routine (TextAdvances, which wraps, elides and
// centres them) and drawn by another (ImGui's AddText for what the atlas
// font has, the fallback glyphs for the rest); the two must agree, or a
// line runs out of the room it was given. So what each line drew, as the
// draw list holds it, lies in the rectangle that its label logged for it,
// in ImGui's default font and in the window's own, centred or not, elided
// or not.
TEST(CardsTextDrawn, EveryLinesGlyphsLieInsideItsLoggedRectangle) {
    // A line is set from the whole pixel at or left of its start, and a
    // letter's ink (an accent, a descender, a round side) may reach a little
    // past the cell it advances by; a text drawn a quarter wider than
    // measured leaves its rectangle by several pixels a character.
    constexpr float kInkSlack = 1.5f;
    ReleaseInfo release;
    release.version = emoji(30);
    const struct {
        const char* name;
        AppState state;
    } cases[] = {
        {"plain words in the error", state::Error{"Download failed: Failed to create file "
                                                  "/tmp/a/ostrel-snapshot-6.1.0-(snapshot-7).zip: File exists"}},
        {"fallback characters among words", state::Error{data_folder_error()}},
        {"the fallback words as a heading", state::UpToDate{kFallbackWords}},
        {"a run of emoji as a heading", state::UpToDate{emoji(60)}},
        {"fallback characters in a URL", state::Error{url_error()}},
        {"an elided row of emoji", state::UpdateAvailable{release, "5.9.0"}},
    };
    for (bool window_fonts : {false, true}) {
        Harness h({520.0f, 420.0f}, window_fonts);
        CardWorld world;
        CardContext& ctx = world.ctx;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (window_fonts ? ", the window's fonts" : ", ImGui's default font"));
            h.frame([&] { (void)draw_central_card(ctx, c.state, false); });
            int lines = 0;
            for (std::size_t i = 0; i < h.items().size(); ++i) {
                const DrawnItem& line = h.items()[i];
                if (line.kind != DrawnItem::Kind::Line || line.label.empty()) continue;
                ++lines;
                const std::optional<Rect> painted = h.painted_before(i);
                ASSERT_TRUE(painted) << "nothing drawn for " << line.label;
                EXPECT_GE(painted->min.x, line.rect.min.x - kInkSlack) << line.label << " at " << line.rect;
                EXPECT_LE(painted->max.x, line.rect.max.x + kInkSlack) << line.label << " at " << line.rect;
                EXPECT_GE(painted->min.y, line.rect.min.y - kInkSlack) << line.label << " at " << line.rect;
                EXPECT_LE(painted->max.y, line.rect.max.y + kInkSlack) << line.label << " at " << line.rect;
            }
            EXPECT_GT(lines, 0);
        }
    }
}

}  // namespace
}  // namespace ostrel::gui
