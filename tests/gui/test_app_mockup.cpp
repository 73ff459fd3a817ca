// The mock-up frame without a window: the bottom panel and its selectors,
// the made-up states, the theme and mode choices, the ways it closes, and
// that neither the cards' buttons nor the check box reach a job or the disk.

#include <filesystem>
#include <type_traits>

#include "gui/cards/layout.h"
#include "gui/mockup.h"
#include "gui/theme.h"
#include "test_app_harness.h"

namespace ostrel::gui::test {
namespace {

using Kind = DrawnItem::Kind;

constexpr int kEscapeIndex = 300;  // the test keyboard's Escape
constexpr float kWindowHeight = 464.0f;
constexpr float kPanelTop = kWindowHeight - kMockupPanelHeight;

class Mockup : public AppTest {
protected:
    Mockup() {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {520.0f, kWindowHeight};
        io.KeyMap[ImGuiKey_Escape] = kEscapeIndex;
        io.MousePos = {-1000.0f, -1000.0f};
        set_item_log([this](const DrawnItem& item) { items.push_back(item); });
        restart(true);
    }

    // A new app whose first frames have run: the theme's fonts, queued by
    // the first, are in place from the second on and the layout is final.
    void restart(bool mockup) {
        make_app({}, false, mockup);
        frame();
        frame();
        card_snapshots.clear();
        card_dark.clear();
        ctx.closes = 0;
    }
    ~Mockup() override { set_item_log({}); }

    void logged_frame() {
        items.clear();
        frame();
    }

    // The item of the last frame with this kind and label, in the panel or
    // above it (the card and the panel both have a "Close").
    std::optional<DrawnItem> find(Kind kind, const std::string& label, bool in_panel = true) const {
        for (const DrawnItem& item : items) {
            if (item.kind == kind && item.label == label && (item.rect.min.y >= kPanelTop) == in_panel) return item;
        }
        return std::nullopt;
    }

    // Pointer over the item, pressed, released: three frames, as a real
    // click arrives. The click counts in the frame of the release.
    void click(Kind kind, const std::string& label, bool in_panel = true) {
        logged_frame();
        const auto item = find(kind, label, in_panel);
        ASSERT_TRUE(item) << label;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = item->rect.center();
        logged_frame();
        io.MouseDown[0] = true;
        logged_frame();
        io.MouseDown[0] = false;
        logged_frame();
    }

    void escape(bool down) { ImGui::GetIO().KeysDown[kEscapeIndex] = down; }

    std::vector<DrawnItem> items;
};

TEST_F(Mockup, TheFirstFrameShowsCheckingInTheSystemTheme) {
    for (auto system : {platform::SystemTheme::light, platform::SystemTheme::dark}) {
        ctx.theme = system;
        make_app({}, false, true);
        card_snapshots.clear();
        card_dark.clear();
        frame();
        ASSERT_EQ(card_snapshots.size(), 1u);
        EXPECT_EQ(card_snapshots[0], (AppState{state::Checking{}}));
        EXPECT_EQ(card_dark[0], system == platform::SystemTheme::dark);
    }
}

TEST_F(Mockup, EachStateEntryShowsItsMadeUpStateInTheSameFrame) {
    const std::string v = "6.0.0-snapshot42";
    const DownloadProgress half{536'870'912, 1'073'741'824, 15'728'640.0};
    const struct {
        const char* entry;
        AppState shown;
    } cases[] = {
        {"Downloading", state::Downloading{v, half}},
        {"Extracting", state::Installing{v}},
        {"Launching", state::Launching{v}},
        {"Offline", state::Offline{v}},
        {"Up-to-date", state::UpToDate{v}},
        {"Error", state::Error{"Cannot connect to server (connection refused). No Ostrel snapshot is installed.\n\n"
                               "Please check your internet connection and try again."}},
        {"Updating launcher", state::UpdatingLauncher{v, half}},
        {"Update failed", state::LauncherUpdateFailed{"checksum mismatch"}},
        {"Update available", state::Checking{}},  // checked field by field below
        {"Checking", state::Checking{}},
    };
    static_assert(std::extent_v<decltype(cases)> == kMockupScenarioCount, "every entry of the panel");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const AppState before = card_snapshots.empty() ? AppState{} : card_snapshots.back();
        click(Kind::Selectable, c.entry);
        const std::size_t n = card_snapshots.size();
        ASSERT_GE(n, 2u);
        EXPECT_EQ(card_snapshots[n - 2], before) << "the press alone changes nothing";
        const AppState& shown = card_snapshots[n - 1];
        if (std::string(c.entry) == "Update available") {
            const auto* offer = std::get_if<state::UpdateAvailable>(&shown);
            ASSERT_TRUE(offer) << describe(shown);
            EXPECT_EQ(offer->current_version, "6.0.0 (snapshot 41)");
            EXPECT_EQ(offer->release.version, v);
            EXPECT_TRUE(offer->release.downloads.empty());
            EXPECT_FALSE(offer->release.release_date);
            EXPECT_FALSE(offer->release.launcher_version);
            ASSERT_TRUE(offer->release.changelog_url);
            EXPECT_TRUE(offer->release.changelog_url->starts_with("https://"));
        } else {
            EXPECT_EQ(shown, c.shown) << describe(shown);
        }
        // From the next frame on only the chosen entry carries the
        // highlight (in its own frame it was drawn before the click).
        logged_frame();
        for (const auto& other : cases) {
            const std::string name(other.entry);
            const auto entry = find(Kind::Selectable, name);
            ASSERT_TRUE(entry) << name;
            EXPECT_EQ(entry->color == (Rgb{160, 189, 248}), name == c.entry) << name;
        }
        EXPECT_EQ(app->state, (AppState{state::Checking{}})) << "app.state is never touched";
    }
    EXPECT_TRUE(jobs.checks.empty());
    EXPECT_EQ(ctx.closes, 0);
}

TEST_F(Mockup, TheThemeChoiceShowsFromTheNextFrame) {
    using T = platform::SystemTheme;
    const struct {
        T system;
        const char* entry;
        MockupTheme code;
        bool dark;
    } cases[] = {
        {T::light, "Dark", MockupTheme::Dark, true},        {T::dark, "Light", MockupTheme::Light, false},
        {T::dark, "System", MockupTheme::System, true},     {T::unknown, "System", MockupTheme::System, false},
        {T::light, "Light", MockupTheme::Light, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ctx.theme = c.system;
        restart(true);
        // start from another choice
        app->theme_override = c.code == MockupTheme::System ? MockupTheme::Dark : MockupTheme::System;
        const bool dark_before = c.code == MockupTheme::System ? true : c.system == T::dark;
        click(Kind::Selectable, c.entry);
        EXPECT_EQ(app->theme_override, c.code);
        EXPECT_EQ(card_dark.back(), dark_before) << "the click's own frame was themed before the panel";
        frame();
        EXPECT_EQ(card_dark.back(), c.dark);
        EXPECT_EQ(style_is_dark(), c.dark);
    }
}

TEST_F(Mockup, TheModeSelectorOnlyChangesTheLaunchMode) {
    click(Kind::Selectable, "ImageJ");
    EXPECT_TRUE(app->imagej_mode);
    click(Kind::Selectable, "ImageJ");  // already selected: nothing changes
    EXPECT_TRUE(app->imagej_mode);
    click(Kind::Selectable, "Ostrel");
    EXPECT_FALSE(app->imagej_mode);
    EXPECT_TRUE(jobs.launches.empty());
    EXPECT_EQ(card_snapshots.back(), (AppState{state::Checking{}}));
}

TEST_F(Mockup, ThePanelIs44PointsAtTheBottomAndHoldsEveryControl) {
    ImVec2 card_pos{}, card_size{}, card_cursor{};
    app->draw_card = [&](LauncherApp&, FrameContext&, const AppState&, bool) {
        card_pos = ImGui::GetWindowPos();
        card_size = ImGui::GetWindowSize();
        card_cursor = ImGui::GetCursorScreenPos();
        return UiAction::None;
    };
    logged_frame();
    // The card keeps the area it has in a normal 520 by 420 window.
    EXPECT_FLOAT_EQ(card_pos.y, 0.0f);
    EXPECT_FLOAT_EQ(card_size.x, 520.0f);
    EXPECT_FLOAT_EQ(card_size.y, 420.0f);
    EXPECT_FLOAT_EQ(card_cursor.x, 8.0f);
    EXPECT_FLOAT_EQ(card_cursor.y, 8.0f);

    std::vector<std::string> labels;
    for (const DrawnItem& item : items) {
        labels.push_back(item.label);
        // Inside the panel's margins: 8 points left and right, 2 top and bottom.
        EXPECT_GE(item.rect.min.x, 8.0f) << item.label;
        EXPECT_LE(item.rect.max.x, 512.0f) << item.label;
        EXPECT_GE(item.rect.min.y, kPanelTop + 2.0f) << item.label;
        EXPECT_LE(item.rect.max.y, kWindowHeight - 2.0f) << item.label;
    }
    const std::vector<std::string> expected{
        "MOCKUP", "State", "Checking", "Downloading", "Extracting", "Launching", "Offline", "Up-to-date",
        "Error", "Updating launcher", "Update failed", "Update available", "Theme", "System", "Light", "Dark",
        "Mode", "Ostrel", "ImageJ", "Close"};
    EXPECT_EQ(labels, expected);
    const auto close = find(Kind::Button, "Close");
    ASSERT_TRUE(close);
    EXPECT_FLOAT_EQ(close->rect.max.x, 512.0f) << "at the right end of its line";
    EXPECT_FLOAT_EQ(find(Kind::Text, "MOCKUP")->rect.min.x, 8.0f);
}

TEST_F(Mockup, CloseAndEscapeCloseTheWindow) {
    click(Kind::Button, "Close");
    EXPECT_EQ(ctx.closes, 1);

    restart(true);
    escape(true);
    frame();
    EXPECT_EQ(ctx.closes, 1) << "the press";
    frame();
    EXPECT_EQ(ctx.closes, 1) << "holding the key is no new press until it repeats";
    for (int i = 0; i < 40; ++i) frame();  // past ImGui's repeat delay
    EXPECT_GT(ctx.closes, 1) << "repeats count";
    const int closes = ctx.closes;
    escape(false);
    frame();
    EXPECT_EQ(ctx.closes, closes) << "the release does not count";
}

TEST_F(Mockup, EscapeLeavesANormalWindowOpen) {
    restart(false);
    escape(true);
    frame();
    frame();
    escape(false);
    frame();
    EXPECT_EQ(ctx.closes, 0);
}

TEST_F(Mockup, TheCardsButtonsDoNothingAndNothingIsWritten) {
    app->draw_card = {};  // the real screens
    Config config;
    config.auto_update = false;
    app->config = config;

    click(Kind::Selectable, "Error");
    click(Kind::Button, "Retry", false);
    click(Kind::Button, "Close", false);

    click(Kind::Selectable, "Update available");
    click(Kind::Button, "Cancel", false);
    click(Kind::Button, "Skip", false);
    click(Kind::Button, "Update", false);
    EXPECT_EQ(ctx.closes, 0);
    EXPECT_TRUE(jobs.checks.empty());
    EXPECT_TRUE(jobs.installs.empty());
    EXPECT_TRUE(jobs.launches.empty());

    // The check box changes the setting in memory and arms the countdown.
    click(Kind::CheckBox, "Automatically update Ostrel", false);
    EXPECT_TRUE(app->config.auto_update);
    ASSERT_TRUE(app->auto_update_at);
    EXPECT_TRUE(find(Kind::Button, "Update (5s)", false));
    // Its expiry is not acted on either.
    ctx.clock += 6s;
    logged_frame();
    EXPECT_TRUE(find(Kind::Button, "Update (0s)", false));
    EXPECT_TRUE(jobs.installs.empty());

    // The progress row's Cancel sets the flag that no job reads.
    click(Kind::Selectable, "Downloading");
    click(Kind::Button, "Cancel", false);
    EXPECT_TRUE(is_cancelled(app->cancel));
    EXPECT_EQ(app->state, (AppState{state::Checking{}}));
    EXPECT_EQ(ctx.closes, 0);

    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ADD_FAILURE() << "written in mock-up mode: " << entry.path();
    }
}

TEST_F(Mockup, AnimatedScreensKeepTheWindowDrawing) {
    app->draw_card = {};
    const struct {
        const char* entry;
        bool animates;
    } cases[] = {{"Checking", true}, {"Up-to-date", false}, {"Extracting", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        click(Kind::Selectable, c.entry);
        frame();
        EXPECT_EQ(ctx.repaints > 0, c.animates);
    }
}

// The keyboard reaches the card again after the pointer used the panel:
// Tab moves from the panel into the card and through it.
TEST_F(Mockup, TabMovesThroughTheCardAfterAClickInThePanel) {
    app->draw_card = {};
    constexpr int kTab = 301, kSpace = 302;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_Space] = kSpace;
    const auto press = [&](int key) {
        io.KeysDown[key] = true;
        logged_frame();
        io.KeysDown[key] = false;
        logged_frame();
    };
    app->config.auto_update = false;

    click(Kind::Selectable, "Update available");
    ASSERT_EQ(app->mockup_scenario, MockupScenario::UpdateAvailable);
    io.MousePos = {-1000.0f, -1000.0f};
    logged_frame();
    // The card's items in drawn order: the change-log link, then the check box.
    press(kTab);
    press(kTab);
    press(kSpace);
    EXPECT_TRUE(app->config.auto_update) << "Space on the check box, reached with Tab, did not toggle it";
    press(kTab);  // on to Cancel, which does nothing in the mock-up
    press(kSpace);
    EXPECT_TRUE(app->config.auto_update);
    EXPECT_EQ(ctx.closes, 0);
}

}  // namespace
}  // namespace ostrel::gui::test
