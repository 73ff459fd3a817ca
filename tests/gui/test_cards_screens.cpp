/*
 * Tests the central card screens that draw_central_card produces for each AppState, through a
 * fixture that wires a CardContext to its own config, countdown deadline, save counter, list of
 * opened addresses and textures. Each test draws one or more frames through the harness and then
 * looks up drawn items by kind and label to check their text, order, geometry and colour.
 * Interaction tests drive mouse moves, button presses, clicks and key presses through the harness
 * and check both the returned UiAction and the side effects on config, saves, auto_update_at and
 * opened. Time is simulated: tests move `now` forward, and every frame copies it into ctx.now
 * before drawing, so countdown labels and the double-click gate follow those steps.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/cards/icon_text_button.h"
#include "gui/cards/status_card.h"
#include "gui/cards/style.h"
#include "gui/cards/update_card.h"
#include "test_cards_harness.h"

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using Kind = DrawnItem::Kind;

// Used to build byte counts for the download states; for example 512 * kMiB of 1024 * kMiB is
// shown as "512.0 MB of 1.0 GB".
constexpr std::uint64_t kMiB = 1024 * 1024;

// Textures as the window registers them; the cards only read names, ids and
// sizes.
struct Textures {
    // The logo sizes feed logo_width: 1024 by 291 gives a 352-point wide logo and 923 by 253 a
    // 365-point one, as LogoIs100HighCentredAndRoundedByTheme expects.
    Texture logo_light{"ostrel-logo-light", 1, 1024, 291};
    Texture logo_dark{"ostrel-logo-dark", 2, 923, 253};
    // Four groups (16 and 24 points, light and dark), each holding one texture per icon kind once
    // the constructor has run.
    IconSet icons;

    // Gives every icon kind in every group its own texture, named by icon_texture_name so tests
    // can look one up by label, such as "icon-close-light-16". Every texture is stored as 16 by
    // 16, the 24-point groups included.
    Textures() {
        // Ids start at 10, apart from the two logos' 1 and 2, and increase across all groups, so
        // no two textures share an id.
        std::uint64_t id = 10;
        for (int size : {16, 24}) {
            for (bool theme_dark : {false, true}) {
                IconGroup& group = size == 16 ? (theme_dark ? icons.dark16 : icons.light16)
                                              : (theme_dark ? icons.dark24 : icons.light24);
                for (int k = 0; k < kIconKindCount; ++k) {
                    const auto kind = static_cast<IconKind>(k);
                    group.get(kind) =
                        std::make_shared<const Texture>(Texture{icon_texture_name(kind, theme_dark, size), id++, 16, 16});
                }
            }
        }
    }
};

// Fixture state is shared by all frames of one test; ctx holds pointers into textures, config and
// auto_update_at, which live as long as the fixture.
struct CardsScreens : ::testing::Test {
    Harness h;
    Textures textures;
    Config config;
    std::optional<Clock::time_point> auto_update_at;
    // Starts 1000 s past the clock's epoch; tests only add to it or take offsets from it.
    Clock::time_point now = Clock::time_point{} + 1000s;
    // Counts calls to ctx.save_settings; opened records each address passed to ctx.open_url, in
    // order.
    int saves = 0;
    std::vector<std::string> opened;
    CardContext ctx;
    bool dark = false;
    // The action reported by the frame of the most recent draw() call.
    UiAction last = UiAction::None;

    CardsScreens() {
        ctx.logo_light = &textures.logo_light;
        ctx.logo_dark = &textures.logo_dark;
        ctx.icons = &textures.icons;
        ctx.config = &config;
        ctx.auto_update_at = &auto_update_at;
        // A fresh flag per fixture, so no cancel carries over between tests.
        ctx.cancel = make_cancel_flag();
        ctx.save_settings = [this](const Config&) { ++saves; };
        ctx.open_url = [this](const std::string& url) { opened.push_back(url); };
    }

    // Draws one frame. ctx.now is set inside the frame callback, so a change to `now` made before
    // the call takes effect in that frame.
    const std::vector<DrawnItem>& draw(const AppState& state) {
        return h.frame([&] {
            ctx.now = now;
            last = draw_central_card(ctx, state, dark);
        });
    }
    // Clicks the centre of `rect` with `state` shown; the choice of the frame
    // that reported one.
    UiAction click(const AppState& state, const Rect& rect) {
        // Keeps the last non-None action, so a later frame that reports nothing does not erase the
        // choice.
        UiAction chosen = UiAction::None;
        h.click(rect.center(), [&] {
            ctx.now = now;
            const UiAction a = draw_central_card(ctx, state, dark);
            if (a != UiAction::None) chosen = a;
            // Returning true tells the harness that this frame reported an action.
            return a != UiAction::None;
        });
        return chosen;
    }
    // Labels of all Text items from the last frame, in drawn order, for comparing a screen's lines
    // as a list.
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        for (const DrawnItem& item : h.items())
            if (item.kind == Kind::Text) found.push_back(item.label);
        return found;
    }
    // A missing item fails the test without stopping it and yields an empty Rect, so the caller's
    // later checks still run.
    Rect rect_of(Kind kind, const std::string& label) const {
        const auto item = h.find(kind, label);
        EXPECT_TRUE(item) << label;
        return item ? item->rect : Rect{};
    }
};

// Builds an update offer. An empty current version is shown as "Ostrel unknown", and a null
// change-log address drops the "Read more" row and its link.
AppState offer(std::string current = "5.9.0", std::optional<std::string> changelog = "https://example.test/log") {
    ReleaseInfo release;
    release.version = "6.0.0-snapshot42";
    release.changelog_url = std::move(changelog);
    return state::UpdateAvailable{release, std::move(current)};
}

// Each theme shows its own logo 100 points high, from y 32 to 132, centred in the inner area, with
// fractional edges rounded outward.
TEST_F(CardsScreens, LogoIs100HighCentredAndRoundedByTheme) {
    const struct {
        bool dark;
        const char* name;
        Rect rect;
    } cases[] = {
        // 504-point inner area from x 8: (504 - 352) / 2 = 76; (504 - 365) / 2 = 69.5, rounded out.
        {false, "ostrel-logo-light", {{84, 32}, {436, 132}}},
        {true, "ostrel-logo-dark", {{78, 32}, {443, 132}}},
    };
    for (const auto& c : cases) {
        dark = c.dark;
        draw(state::Checking{});
        EXPECT_EQ(rect_of(Kind::Image, c.name), c.rect) << c.name;
        // The screen starts 64 points below the logo row and its spacing.
        EXPECT_FLOAT_EQ(rect_of(Kind::Area, "screen").min.y, 132.0f + 3.0f + 64.0f);
    }
    // Both widths keep the logo's aspect at a height of 100: 1024 * 100 / 291 is about 351.9 and
    // 923 * 100 / 253 about 364.8, rounded to whole points.
    EXPECT_FLOAT_EQ(logo_width(1024, 291), 352.0f);
    EXPECT_FLOAT_EQ(logo_width(923, 253), 365.0f);
}

// With the light theme's logo pointer null, the light screen draws no image and the screen moves
// up by the logo row and its spacing. The dark theme still uses its own pointer.
TEST_F(CardsScreens, WithoutTheThemesLogoTheScreenStarts64BelowTheTop) {
    ctx.logo_light = nullptr;
    draw(state::Checking{});
    EXPECT_TRUE(h.all(Kind::Image).empty());
    EXPECT_FLOAT_EQ(rect_of(Kind::Area, "screen").min.y, h.inner().min.y + 64.0f);
    dark = true;  // the dark logo is still there
    draw(state::Checking{});
    EXPECT_TRUE(h.find(Kind::Image, "ostrel-logo-dark"));
}

// One expected screen: its ordered texts, whether a spinner shows, and the bar's label when a bar
// is drawn.
struct ScreenCase {
    const char* name;
    AppState state;
    std::vector<std::string> texts;  // every text line and button label, in order
    bool spinner;
    std::optional<std::string> bar;  // the bar's text, when there is a bar
};

TEST_F(CardsScreens, EveryScreenShowsItsLines) {
    // Worked cases: 512 MiB left at 15 MiB/s gives 34.1 s, shown as "34s". 60 B left at 1 B/s
    // gives "1m 00s". A rate below 1 B/s or NaN drops the rate line. A total of 0 gives an
    // unlabelled bar. An overfull 3000 of 2000 B shows "2.9 KB of 2.0 KB" with a "100.0%" bar. The
    // launcher update shows Cancel only while its total is unknown, and Installing shows a fixed
    // "50.0%" bar.
    const ScreenCase cases[] = {
        {"checking", state::Checking{}, {"Checking for latest snapshot..."}, true, std::nullopt},
        {"download known", state::Downloading{"6.0", {512 * kMiB, 1024 * kMiB, 15.0 * kMiB}},
         {"Downloading Ostrel 6.0", "512.0 MB of 1.0 GB", "15.0 MB/s  \u00b7  34s remaining", "Cancel"}, false,
         "50.0%"},
        {"download unknown, no rate", state::Downloading{"6.0", {4096, 0, 0.0}},
         {"Downloading Ostrel 6.0", "Cancel"}, false, ""},
        {"download unknown, rate", state::Downloading{"6.0", {4096, 0, 2048.0}},
         {"Downloading Ostrel 6.0", "2 KB/s", "Cancel"}, false, ""},
        {"download overfull", state::Downloading{"6.0", {3000, 2000, 100.0}},
         {"Downloading Ostrel 6.0", "2.9 KB of 2.0 KB", "100 B/s  \u00b7  0s remaining", "Cancel"}, false,
         "100.0%"},
        {"rate exactly 1", state::Downloading{"6.0", {10, 70, 1.0}},
         {"Downloading Ostrel 6.0", "10 B of 70 B", "1 B/s  \u00b7  1m 00s remaining", "Cancel"}, false, "14.3%"},
        {"rate below 1", state::Downloading{"6.0", {10, 70, 0.99}},
         {"Downloading Ostrel 6.0", "10 B of 70 B", "Cancel"}, false, "14.3%"},
        {"rate not a number", state::Downloading{"6.0", {10, 70, std::numeric_limits<double>::quiet_NaN()}},
         {"Downloading Ostrel 6.0", "10 B of 70 B", "Cancel"}, false, "14.3%"},
        {"installing", state::Installing{"6.0"}, {"Installing Ostrel 6.0...", "Cancel"}, false, "50.0%"},
        {"launching", state::Launching{"6.0"}, {"Launching Ostrel 6.0..."}, false, std::nullopt},
        {"offline", state::Offline{"5.9"}, {"Offline mode", "Launching installed version 5.9"}, false,
         std::nullopt},
        {"up to date", state::UpToDate{"6.0"}, {"Ostrel 6.0 is up to date.", "Launching..."}, false, std::nullopt},
        {"launcher known", state::UpdatingLauncher{"2.2.0", {kMiB, 4 * kMiB, 0.0}},
         {"Updating launcher to 2.2.0\u2026", "1.0 MB of 4.0 MB"}, false, "25.0%"},
        {"launcher unknown", state::UpdatingLauncher{"2.2.0", {kMiB, 0, 0.0}},
         {"Updating launcher to 2.2.0\u2026", "Cancel"}, false, "50.0%"},
        {"launcher failed", state::LauncherUpdateFailed{"disk full"},
         {"Launcher update failed", "disk full", "Continuing with Ostrel\u2026"}, false, std::nullopt},
        {"error", state::Error{"no network"}, {"Error", "no network", "Retry", "Close"}, false, std::nullopt},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        draw(c.state);
        EXPECT_EQ(texts(), c.texts);
        EXPECT_EQ(h.all(Kind::Spinner).size(), c.spinner ? 1u : 0u);
        const auto bars = h.all(Kind::ProgressBar);
        ASSERT_EQ(bars.size(), c.bar ? 1u : 0u);
        if (c.bar) {
            EXPECT_EQ(bars[0].label, *c.bar);
        }
        // Drawing a screen with no input never reports an action.
        EXPECT_EQ(last, UiAction::None);
    }
}

// Vertical space from the bottom of the text `above` to the top of the next item. Each expected
// value below is 3 plus a gap that depends on the screen.
TEST_F(CardsScreens, SpacesBetweenTheLines) {
    auto gap = [&](const std::string& above, Kind kind, const std::string& below) {
        return rect_of(kind, below).min.y - rect_of(Kind::Text, above).max.y;
    };
    draw(state::Checking{});
    EXPECT_FLOAT_EQ(gap("Checking for latest snapshot...", Kind::Spinner, ""), 3.0f + 10.0f);
    // The spinner is drawn 18 points wide.
    EXPECT_EQ(rect_of(Kind::Spinner, "").size().x, 18.0f);

    draw(state::Downloading{"6.0", {512 * kMiB, 1024 * kMiB, 15.0 * kMiB}});
    EXPECT_FLOAT_EQ(gap("Downloading Ostrel 6.0", Kind::Text, "512.0 MB of 1.0 GB"), 3.0f + 12.0f);
    EXPECT_FLOAT_EQ(gap("512.0 MB of 1.0 GB", Kind::Text, "15.0 MB/s  \u00b7  34s remaining"), 3.0f + 4.0f);

    draw(state::Error{"no network"});
    EXPECT_FLOAT_EQ(gap("Error", Kind::Text, "no network"), 3.0f + 10.0f);
    EXPECT_FLOAT_EQ(gap("no network", Kind::Button, "Retry"), 3.0f + 20.0f);
    // Close sits directly under Retry, separated only by the 3-point spacing.
    EXPECT_FLOAT_EQ(rect_of(Kind::Button, "Close").min.y - rect_of(Kind::Button, "Retry").max.y, 3.0f);
}

// The failure title, the message and the trailing note each have their own colour per theme. The
// note is an 11-point line, the failure title a 12-point one, and the Offline title 16 points
// high.
TEST_F(CardsScreens, LineKindsHaveTheirColours) {
    draw(state::LauncherUpdateFailed{"disk full"});
    EXPECT_EQ(h.find(Kind::Text, "Launcher update failed")->color, (Rgb{229, 87, 101}));
    EXPECT_EQ(h.find(Kind::Text, "disk full")->color, (Rgb{0, 0, 0}));
    EXPECT_EQ(h.find(Kind::Text, "Continuing with Ostrel\u2026")->color, (Rgb{108, 112, 126}));
    EXPECT_FLOAT_EQ(rect_of(Kind::Text, "Continuing with Ostrel\u2026").height(), 11.0f);
    dark = true;
    draw(state::LauncherUpdateFailed{"disk full"});
    EXPECT_EQ(h.find(Kind::Text, "disk full")->color, (Rgb{206, 208, 214}));
    EXPECT_EQ(h.find(Kind::Text, "Continuing with Ostrel\u2026")->color, (Rgb{119, 120, 123}));
    EXPECT_FLOAT_EQ(rect_of(Kind::Text, "Launcher update failed").height(), 12.0f);
    draw(state::Offline{"5.9"});
    EXPECT_FLOAT_EQ(rect_of(Kind::Text, "Offline mode").height(), 16.0f);
}

// The whole message is drawn as one Text item whose height covers every line. Empty lines keep
// their height, so "a\n\nb" is exactly three 12-point lines.
TEST_F(CardsScreens, ErrorMessageKeepsItsLinesAndWraps) {
    const std::string message = "first line\n\nthird line, which is long enough to be wrapped at the width of "
                                "the window's column more than once, for it goes on and on and on";
    draw(state::Error{message});
    const Rect r = rect_of(Kind::Text, message);
    EXPECT_GE(r.height(), 4 * 12.0f) << "three lines, one empty, the last one wrapped";
    EXPECT_LE(r.width(), h.inner().width());
    draw(state::Error{"a\n\nb"});
    EXPECT_FLOAT_EQ(rect_of(Kind::Text, "a\n\nb").height(), 3 * 12.0f) << "the empty line stays";
}

// Retry and Close are stacked, each centred on the inner area, and each carries its own 16-point
// icon. Clicking either returns its action.
TEST_F(CardsScreens, ErrorButtonsStackCentredAndAnswer) {
    const AppState error = state::Error{"no network"};
    draw(error);
    const Rect retry = rect_of(Kind::Button, "Retry");
    const Rect close = rect_of(Kind::Button, "Close");
    EXPECT_LT(retry.max.y, close.min.y) << "Retry above Close";
    EXPECT_FLOAT_EQ(retry.center().x, h.inner().center().x);
    EXPECT_FLOAT_EQ(close.center().x, h.inner().center().x);
    EXPECT_TRUE(h.find(Kind::Image, "icon-reload-light-16"));
    EXPECT_TRUE(h.find(Kind::Image, "icon-close-light-16"));

    EXPECT_EQ(click(error, retry), UiAction::Retry);
    EXPECT_EQ(click(error, close), UiAction::Close);
}

// With no icon set, the only images left are the logos; rfind(prefix, 0) == 0 checks that a label
// starts with "ostrel-logo".
TEST_F(CardsScreens, NoIconSetMeansNoIconsAnywhere) {
    ctx.icons = nullptr;
    for (const AppState& s : {AppState{state::Error{"x"}}, offer(), AppState{state::Installing{"6.0"}}}) {
        draw(s);
        for (const DrawnItem& image : h.all(Kind::Image)) EXPECT_EQ(image.label.rfind("ostrel-logo", 0), 0u);
    }
}

// The offer card is narrowed to 420 of the 504 inner points and centred, while its button row
// spans the whole inner width. Cancel stands at the left, Skip 8 points before Update at the
// right, and all three bottoms sit 12 above the inner area's bottom.
TEST_F(CardsScreens, OfferIsNarrowedAndTheButtonRowSpansThePanel) {
    draw(offer());
    const Rect inner = h.inner();
    ASSERT_FLOAT_EQ(inner.width(), 504.0f);
    const Rect card = rect_of(Kind::Area, "update card");
    EXPECT_FLOAT_EQ(card.width(), 420.0f);
    EXPECT_FLOAT_EQ(card.center().x, inner.center().x);

    const Rect cancel = rect_of(Kind::Button, "Cancel");
    const Rect skip = rect_of(Kind::Button, "Skip");
    const Rect update = rect_of(Kind::Button, "Update (5s)");
    EXPECT_FLOAT_EQ(cancel.min.x, inner.min.x);
    EXPECT_FLOAT_EQ(update.max.x, inner.max.x);
    EXPECT_LT(cancel.max.x, skip.min.x);
    EXPECT_FLOAT_EQ(update.min.x - skip.max.x, 8.0f);
    for (const Rect& b : {cancel, skip, update}) EXPECT_FLOAT_EQ(b.max.y, inner.max.y - 12.0f);
    EXPECT_EQ(h.find(Kind::Button, "Update (5s)")->color, (Rgb{196, 214, 251})) << "the primary role";
    EXPECT_TRUE(h.find(Kind::Image, "icon-download-light-16"));
    EXPECT_TRUE(h.find(Kind::Image, "icon-gear-light-16"));
}

TEST_F(CardsScreens, OfferTextsAndInfoRows) {
    // An empty current version reads as "unknown". The expected button labels come in drawn order,
    // Cancel, Update, Skip, not in their left-to-right order on screen.
    draw(offer(""));
    const std::vector<std::string> expected = {
        "A new update is available", "The current version is Ostrel unknown",
        "You can update to Ostrel 6.0.0-snapshot42", "Read more about the update", "Cancel", "Update (5s)", "Skip"};
    EXPECT_EQ(texts(), expected);
    const Rect card = rect_of(Kind::Area, "update card");
    const Rect info = rect_of(Kind::Image, "icon-info-light-24");
    EXPECT_EQ(info.size().x, 24.0f);
    EXPECT_FLOAT_EQ(info.min.x, card.min.x) << "rows start at the card's left edge";
    // Row text starts 8 + 2 points after the 24-point info icon. The search row below starts only
    // 8 after its icon, and the "here" link starts 4 after its sentence.
    EXPECT_FLOAT_EQ(rect_of(Kind::Text, "The current version is Ostrel unknown").min.x, info.max.x + 8 + 2);
    EXPECT_FLOAT_EQ(info.min.y - rect_of(Kind::Text, "A new update is available").max.y, 3.0f + 18.0f);
    const Rect search = rect_of(Kind::Image, "icon-search-light-24");
    const Rect read_more = rect_of(Kind::Text, "Read more about the update");
    EXPECT_FLOAT_EQ(read_more.min.x, search.max.x + 8) << "no extra space after the search icon";
    EXPECT_FLOAT_EQ(rect_of(Kind::Link, "here").min.x, read_more.max.x + 4);
}

// An info row's text that needs two lines: both start where the row's text
// does, the icon standing at the card's left edge; a row without an icon
// starts its line at the card's left edge itself.
TEST_F(CardsScreens, InfoRowLinesStartAtTheCardsLeftEdge) {
    ReleaseInfo release;
    release.version = "6.0.0-snapshot42 built from the maintenance branch for the long-term support release";
    const std::string row = "You can update to Ostrel " + release.version;
    const struct {
        const char* what;
        const IconSet* icons;
        float text_offset;  // from the card's left edge
        std::size_t lines;
    } cases[] = {
        {"with icons", &textures.icons, 24 + 8 + 2, 2},
        {"without icons", nullptr, 0, 1},
    };
    // The long release name wraps into two lines when icons are shown, both starting 34 points in
    // (24 + 8 + 2). Without icons it takes one line, starting at the card's left edge.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.icons = c.icons;
        draw(state::UpdateAvailable{release, "5.9.0"});
        const Rect card = rect_of(Kind::Area, "update card");
        const std::vector<DrawnItem> lines = h.lines_of(row);
        ASSERT_EQ(lines.size(), c.lines);
        for (const DrawnItem& line : lines) EXPECT_FLOAT_EQ(line.rect.min.x, card.min.x + c.text_offset) << line.label;
    }
}

// Rows are 3 + 6 apart, and the check box stands a further 10 below the last row. Without a change
// log that last row is the download row (19 points); with an empty address the search row is still
// drawn, 9 below, and the box stands 13 below it.
TEST_F(CardsScreens, CheckBoxStands10BelowTheRowsWithOrWithoutChangeLog) {
    draw(offer("5.9", std::nullopt));
    EXPECT_FALSE(h.find(Kind::Link, "here"));
    const Rect download = rect_of(Kind::Image, "icon-download-light-24");
    const Rect box = rect_of(Kind::CheckBox, "Automatically update Ostrel");
    EXPECT_FLOAT_EQ(box.min.y - download.max.y, 3 + 6 + 10);

    draw(offer("5.9", std::string()));  // an empty address still gets its row
    const Rect search = rect_of(Kind::Image, "icon-search-light-24");
    EXPECT_FLOAT_EQ(search.min.y - download.max.y, 3 + 6);
    EXPECT_FLOAT_EQ(rect_of(Kind::CheckBox, "Automatically update Ostrel").min.y - search.max.y, 3 + 10);
}

// The box's width is its label plus 24 points and its height 16, centred on the card. Its fill
// depends on the theme and on whether auto-update is on: white when off in light, dark grey when
// off in dark, and a set colour when on.
TEST_F(CardsScreens, CheckBoxGeometryAndColours) {
    config.auto_update = false;
    draw(offer());
    const DrawnItem box = *h.find(Kind::CheckBox, "Automatically update Ostrel");
    EXPECT_FLOAT_EQ(box.rect.width(), text_size("Automatically update Ostrel", TextStyle::Body).x + 24.0f);
    EXPECT_FLOAT_EQ(box.rect.height(), 16.0f);
    EXPECT_FLOAT_EQ(box.rect.center().x, rect_of(Kind::Area, "update card").center().x) << "centred";
    EXPECT_EQ(box.color, (Rgb{255, 255, 255}));
    dark = true;
    draw(offer());
    EXPECT_EQ(h.find(Kind::CheckBox, "Automatically update Ostrel")->color, (Rgb{25, 26, 28}));
    config.auto_update = true;
    draw(offer());
    EXPECT_EQ(h.find(Kind::CheckBox, "Automatically update Ostrel")->color, (Rgb{101, 164, 227}));
}

// With the default config and context, the first draw of an offer sets the deadline 5 s ahead. Two
// seconds later the label reads "Update (3s)" and the deadline has not moved.
TEST_F(CardsScreens, OfferArmsTheCountdownOnce) {
    draw(offer());
    ASSERT_TRUE(auto_update_at);
    EXPECT_EQ(*auto_update_at, now + 5s);
    EXPECT_TRUE(h.find(Kind::Button, "Update (5s)"));
    const Clock::time_point armed = *auto_update_at;
    now += 2s;
    draw(offer());
    EXPECT_EQ(*auto_update_at, armed) << "a running countdown is never moved";
    EXPECT_TRUE(h.find(Kind::Button, "Update (3s)"));

    const struct {
        bool auto_update;
        bool allowed;
    } not_armed[] = {{false, true}, {true, false}, {false, false}};
    // The countdown stays unset when auto-update is off, when ctx.auto_update_allowed is false, or
    // both, and the label is then a plain "Update".
    for (const auto& c : not_armed) {
        auto_update_at.reset();
        config.auto_update = c.auto_update;
        ctx.auto_update_allowed = c.allowed;
        draw(offer());
        EXPECT_FALSE(auto_update_at);
        EXPECT_TRUE(h.find(Kind::Button, "Update"));
    }
}

// Time left is rounded up to whole seconds: 4200 ms shows 5s and 1 ns shows 1s. Zero or a past
// deadline shows 0s, and no deadline gives the plain label.
TEST_F(CardsScreens, CountdownLabel) {
    const struct {
        std::optional<Clock::duration> left;
        const char* label;
    } cases[] = {
        {std::nullopt, "Update"},
        {5s, "Update (5s)"},
        {4200ms, "Update (5s)"},
        {4s, "Update (4s)"},
        {1ns, "Update (1s)"},
        {0s, "Update (0s)"},
        {-3s, "Update (0s)"},
    };
    for (const auto& c : cases) {
        std::optional<Clock::time_point> deadline;
        if (c.left) deadline = now + *c.left;
        EXPECT_EQ(update_button_label(deadline, now), c.label);
    }
}

// A toggle takes three frames here: one to hover, one with the button down and one with it
// released. Each toggle saves once.
TEST_F(CardsScreens, CheckBoxTurnsAutoUpdateOffAndOn) {
    const AppState shown = offer();
    draw(shown);
    const Rect box = rect_of(Kind::CheckBox, "Automatically update Ostrel");
    ASSERT_TRUE(auto_update_at);

    // Off: saved, countdown cleared, and the label says so in the same frame.
    h.move_mouse(box.center());
    draw(shown);
    h.mouse_button(true);
    draw(shown);
    h.mouse_button(false);
    draw(shown);
    EXPECT_FALSE(config.auto_update);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(auto_update_at);
    EXPECT_TRUE(h.find(Kind::Button, "Update"));

    // On again: the countdown starts from this frame.
    now += 1s;
    h.mouse_button(true);
    draw(shown);
    h.mouse_button(false);
    draw(shown);
    EXPECT_TRUE(config.auto_update);
    EXPECT_EQ(saves, 2);
    ASSERT_TRUE(auto_update_at);
    EXPECT_EQ(*auto_update_at, now + 5s);
    EXPECT_TRUE(h.find(Kind::Button, "Update (5s)"));
}

TEST_F(CardsScreens, CheckBoxInMockupSavesNothingAndAfterCancelArmsNothing) {
    const struct {
        bool mockup;
        bool allowed;
        int saves;
        bool armed;
    } cases[] = {{true, true, 0, true}, {false, false, 1, false}};
    for (const auto& c : cases) {
        saves = 0;
        config.auto_update = false;
        auto_update_at.reset();
        ctx.mockup = c.mockup;
        ctx.auto_update_allowed = c.allowed;
        const AppState shown = offer();
        draw(shown);
        click(shown, rect_of(Kind::CheckBox, "Automatically update Ostrel"));
        EXPECT_TRUE(config.auto_update);
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(auto_update_at.has_value(), c.armed);
        draw(shown);
        EXPECT_TRUE(h.find(Kind::Button, c.armed ? "Update (5s)" : "Update"));
    }
}

// A link click reports no action. It passes the address to open_url once and leaves the hand
// cursor showing.
TEST_F(CardsScreens, ChangeLogLinkOpensItsAddress) {
    const AppState shown = offer();
    draw(shown);
    EXPECT_EQ(h.find(Kind::Link, "here")->color, (Rgb{103, 165, 224}));
    EXPECT_EQ(click(shown, rect_of(Kind::Link, "here")), UiAction::None);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/log"});
    EXPECT_EQ(h.cursor(), ImGuiMouseCursor_Hand);
}

// With auto-update off there is no countdown, so the button is found by its plain "Update" label.
TEST_F(CardsScreens, OfferButtonsAnswerPointerAndKeyboard) {
    config.auto_update = false;
    const AppState shown = offer();
    draw(shown);
    EXPECT_EQ(click(shown, rect_of(Kind::Button, "Cancel")), UiAction::Cancel);
    EXPECT_EQ(click(shown, rect_of(Kind::Button, "Skip")), UiAction::Skip);
    EXPECT_EQ(click(shown, rect_of(Kind::Button, "Update")), UiAction::Update);

    // Keyboard: Tab through the card's items until a button has the focus,
    // then Enter chooses it.
    h.move_mouse({-100, -100});
    std::vector<UiAction> by_enter;
    // Seven Tab-and-Enter rounds over five focusable items reach the link, the check box, Cancel,
    // Update, Skip, the link and the check box. That opens the link twice and toggles the box on
    // and back off.
    for (int i = 0; i < 7; ++i) {
        UiAction chosen = UiAction::None;
        auto frame = [&] {
            const UiAction a = draw_central_card(ctx, shown, dark);
            if (a != UiAction::None) chosen = a;
            return false;
        };
        h.press_key(ImGuiKey_Tab, frame);
        EXPECT_EQ(chosen, UiAction::None) << "Tab only moves the focus";
        h.press_key(ImGuiKey_Enter, frame);
        if (chosen != UiAction::None) by_enter.push_back(chosen);
    }
    // Drawn order: the link, the check box, Cancel, Update, Skip, then round
    // again to the link. Enter on the check box toggles it, not a choice.
    EXPECT_EQ(by_enter, (std::vector<UiAction>{UiAction::Cancel, UiAction::Update, UiAction::Skip}));
    EXPECT_EQ(opened.size(), 2u) << "Enter on the link opened it, twice round";
    EXPECT_FALSE(config.auto_update) << "toggled by Enter once on, once off";
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

// A card that has just come in takes no click whose press came before its
// double-click time was over: neither a press held from the card before,
// nor the second half of a double click. Later ones count as usual.
TEST_F(CardsScreens, ANewCardTakesNoPressFromWithinItsDoubleClickTime) {
    // Each case starts a new first frame at `now`. The cases imply a kDoubleClickTime of 500 ms,
    // with a press exactly at its end counting.
    const AppState offered = offer();
    draw(offered);
    const Rect cancel = rect_of(Kind::Button, "Cancel");
    const struct {
        const char* what;
        Clock::duration press_after;  // the card's first frame to the press
        bool counts;
    } cases[] = {
        {"a press held from before the card", -100ms, false},
        {"a press 120 ms in", 120ms, false},
        {"a press 499 ms in", 499ms, false},
        {"a press 500 ms in", 500ms, true},
        {"a press 600 ms in", 600ms, true},
    };
    for (const auto& c : cases) {
        const Clock::time_point first_frame = now;
        // Presses whose time falls before this point are ignored by the card.
        ctx.presses_count_from = first_frame + kDoubleClickTime;
        UiAction chosen = UiAction::None;
        auto frame_at = [&](Clock::time_point t) {
            h.frame([&] {
                ctx.now = t;
                if (const UiAction a = draw_central_card(ctx, offered, dark); a != UiAction::None) chosen = a;
            });
        };
        // One frame with the pointer already over Cancel, 10 ms before the press, so the press
        // lands on a hovered button.
        h.move_mouse(cancel.center());
        frame_at(first_frame + c.press_after - 10ms);
        h.mouse_button(true);
        frame_at(first_frame + c.press_after);
        h.mouse_button(false);
        // The release comes 80 ms after the press, or after the first frame when the press was
        // held from before it.
        frame_at(first_frame + std::max<Clock::duration>(c.press_after, 0ms) + 80ms);
        EXPECT_EQ(chosen, c.counts ? UiAction::Cancel : UiAction::None) << c.what;
        // Moving 10 s on keeps each case's frames well apart from those before.
        now += 10s;
    }
}

// The same for the keyboard: Space on the focused Cancel counts only once
// the card's double-click time is over.
TEST_F(CardsScreens, ANewCardTakesNoKeyFromWithinItsDoubleClickTime) {
    // Without a change log there is no link, so the first Tab focuses the check box and the second
    // one Cancel.
    const AppState offered = offer("5.9.0", std::nullopt);
    ctx.presses_count_from = now + kDoubleClickTime;
    auto pressed = [&](ImGuiKey key) {
        return h.press_key(key, [&] {
            ctx.now = now;
            return draw_central_card(ctx, offered, dark) == UiAction::Cancel;
        });
    };
    draw(offered);
    pressed(ImGuiKey_Tab);  // the check box
    pressed(ImGuiKey_Tab);  // Cancel
    EXPECT_FALSE(pressed(ImGuiKey_Space)) << "Space 0 ms in";
    now += 499ms;
    EXPECT_FALSE(pressed(ImGuiKey_Space)) << "Space 499 ms in";
    now += 1ms;
    // At exactly 500 ms the key counts, so the bound is inclusive, as it is for the pointer.
    EXPECT_TRUE(pressed(ImGuiKey_Space)) << "Space 500 ms in";
}

}  // namespace
}  // namespace ostrel::gui
