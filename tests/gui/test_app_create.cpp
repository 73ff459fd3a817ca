// Window start: the first values, the logos and the all-or-nothing icon
// set, the first update check, and the mock-up that starts nothing.

#include <set>

#include "gui/create_app.h"
#include "gui/theme.h"
#include "test_app_harness.h"

namespace ostrel::gui::test {
namespace {

// Bytes that are not a PNG image, handed out in place of a broken picture.
const std::uint8_t kNotAPng[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};

// The program's pictures, except those named in `broken`.
ImageSource with_broken(std::set<std::string> broken) {
    // The real source is captured by value; any name in `broken` gets kNotAPng, every other name
    // its real picture.
    return [broken = std::move(broken), real = embedded_images()](const std::string& name) {
        return broken.contains(name) ? std::span<const std::uint8_t>(kNotAPng) : real(name);
    };
}

class CreateApp : public AppTest {
protected:
    // Builds an app through create_launcher_app with the fixture's job recorder; the current `app`
    // must still exist when this runs, because its scripted card is copied over so frames still
    // fill card_snapshots.
    std::unique_ptr<LauncherApp> create(Config config, bool imagej, bool mockup, const ImageSource& images,
                                        const Status& data_folder = {}) {
        auto created =
            create_launcher_app(ctx, std::move(config), imagej, mockup, jobs.starter(), images, data_folder);
        created->draw_card = app->draw_card;  // the scripted card of the fixture
        return created;
    }
};

TEST_F(CreateApp, StartsWithTheFirstValuesAndOneUpdateCheck) {
    Config config;
    config.installed_version = "1.0";
    config.api_base_url = "https://service.test";
    // create reads app->draw_card before the assignment replaces app.
    app = create(config, true, false, embedded_images());

    // The new app keeps the given config, has no offer and no timers, holds a live flag that is
    // not set, and starts in Checking with the ImageJ flag passed in.
    EXPECT_EQ(app->config, config);
    EXPECT_EQ(app->mock_version, "6.0.0-snapshot42");
    EXPECT_FALSE(app->offer);
    EXPECT_EQ(app->state, (AppState{state::Checking{}}));
    EXPECT_FALSE(app->launch_at);
    EXPECT_FALSE(app->auto_update_at);
    ASSERT_TRUE(app->cancel);
    EXPECT_FALSE(is_cancelled(app->cancel));
    EXPECT_TRUE(app->imagej_mode);
    EXPECT_TRUE(app->auto_update_allowed);
    EXPECT_FALSE(app->mockup);
    EXPECT_EQ(app->theme_override, MockupTheme::System);
    EXPECT_EQ(app->mockup_scenario, MockupScenario::Checking);

    // Exactly one check starts at creation, with the same config, flag and repaint handle.
    ASSERT_EQ(jobs.checks.size(), 1u);
    EXPECT_EQ(jobs.checks[0].config, config);
    EXPECT_EQ(jobs.checks[0].cancel, app->cancel);
    EXPECT_EQ(jobs.checks[0].repaint, ctx.handle);

    // The job's messages reach the first frame, even one sent before it.
    jobs.checks[0].sender.send(msg::Checking{});
    jobs.checks[0].sender.send(msg::UpToDate{"1.0"});
    frame();
    EXPECT_EQ(app->state, (AppState{state::UpToDate{"1.0"}}));
}

TEST_F(CreateApp, RegistersBothLogosAndAll24IconsByName) {
    app = create({}, false, false, embedded_images());
    ASSERT_TRUE(app->logo_light);
    ASSERT_TRUE(app->logo_dark);
    EXPECT_EQ(app->logo_light->name, "ostrel-logo-light");
    EXPECT_EQ(app->logo_light->width, 1024);
    EXPECT_EQ(app->logo_light->height, 291);
    EXPECT_EQ(app->logo_dark->name, "ostrel-logo-dark");
    EXPECT_EQ(app->logo_dark->width, 923);
    EXPECT_EQ(app->logo_dark->height, 253);

    ASSERT_TRUE(app->icons);
    // 26 textures: the two logos plus four groups of six named kinds.
    ASSERT_EQ(ctx.textures.size(), 26u);
    struct GroupCase {
        const IconGroup& group;
        const char* theme;
        int size;
    };
    const GroupCase groups[] = {{app->icons->light16, "light", 16},
                                {app->icons->dark16, "dark", 16},
                                {app->icons->light24, "light", 24},
                                {app->icons->dark24, "dark", 24}};
    const char* kinds[] = {"info", "download", "search", "close", "gear", "reload"};
    std::size_t made = 2;  // the logos come first
    for (const GroupCase& g : groups) {
        for (int k = 0; k < kIconKindCount; ++k) {
            const std::string name = std::string("icon-") + kinds[k] + "-" + g.theme + "-" + std::to_string(g.size);
            SCOPED_TRACE(name);
            const TextureHandle& texture = g.group.get(static_cast<IconKind>(k));
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->name, name);
            // The 24-point close icons are made from the 16-pixel images.
            const int pixels = (g.size == 24 && k == static_cast<int>(IconKind::Close)) ? 16 : g.size;
            EXPECT_EQ(texture->width, pixels);
            EXPECT_EQ(texture->height, pixels);
            EXPECT_EQ(ctx.textures[made++].name, name);  // loaded in table order
        }
    }
    // small() and large() pick a group by darkness: true gives the dark 16 group, false the light
    // 24 group.
    EXPECT_EQ(&app->icons->small(true), &app->icons->dark16);
    EXPECT_EQ(&app->icons->large(false), &app->icons->light24);
}

TEST_F(CreateApp, OneBadIconReleasesTheOthersAndLeavesTheRestUntried) {
    struct Case {
        std::string broken;
        std::size_t tried;  // icon textures asked for, the failing one excluded
    };
    // Icons load in table order light16, dark16, light24, dark24, so info-light-24 is the 13th
    // with 12 before it, and reload-dark-24 the last with 23 before it.
    const Case cases[] = {
        {"icon-info-light-16", 0},
        {"icon-info-light-24", 12},  // the 13th
        {"icon-reload-dark-24", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broken);
        // Texture log and job log are reset so each case counts only its own app.
        ctx.textures.clear();
        jobs = {};
        app = create({}, false, false, with_broken({c.broken}));
        EXPECT_FALSE(app->icons);
        ASSERT_EQ(ctx.textures.size(), 2 + c.tried);
        for (std::size_t i = 2; i < ctx.textures.size(); ++i) {
            // Each icon texture made before the failing one is released once the incomplete set is
            // dropped.
            EXPECT_TRUE(ctx.textures[i].texture.expired()) << ctx.textures[i].name;
        }
        // Neither the logos nor the job suffer.
        EXPECT_TRUE(app->logo_light);
        EXPECT_TRUE(app->logo_dark);
        EXPECT_EQ(jobs.checks.size(), 1u);
    }
}

TEST_F(CreateApp, ABadLogoIsAbsentAloneAndTheCardIsStillDrawn) {
    // A broken light logo leaves only that logo absent: the dark logo and the icons still load,
    // and a frame still draws one card.
    app = create({}, false, false, with_broken({"ostrel-logo-light"}));
    EXPECT_FALSE(app->logo_light);
    ASSERT_TRUE(app->logo_dark);
    EXPECT_TRUE(app->icons);
    frame();
    EXPECT_EQ(card_snapshots.size(), 1u);
}

TEST_F(CreateApp, TheMockupStartsNoJobAndStaysOnChecking) {
    // In the mock-up no check starts, and three frames one second apart all show Checking.
    app = create({}, false, true, embedded_images());
    EXPECT_TRUE(app->mockup);
    EXPECT_TRUE(jobs.checks.empty());
    for (int i = 0; i < 3; ++i) frame_after(1s);
    EXPECT_EQ(app->state, (AppState{state::Checking{}}));
    ASSERT_EQ(card_snapshots.size(), 3u);
    for (const AppState& shown : card_snapshots) EXPECT_EQ(shown, (AppState{state::Checking{}}));
}

TEST_F(CreateApp, ARefusedDataFolderShowsOnlyItsErrorAndNothingEverStarts) {
    const std::string refused = "Data folder /home/u/.local/share/OstrelLauncher is not private to this user";
    // A data-folder error given at creation becomes the first state and is the card's only
    // content.
    app = create({}, false, false, embedded_images(), Error{refused});
    EXPECT_EQ(app->state, (AppState{state::Error{refused}}));
    frame();
    ASSERT_EQ(card_snapshots.size(), 1u);
    EXPECT_EQ(card_snapshots[0], (AppState{state::Error{refused}}));
    // Retry would run a check that reads and writes the data folder.
    app->carry_out(ctx, UiAction::Retry);
    frame_after(1s);
    EXPECT_EQ(app->state, (AppState{state::Error{refused}}));
    EXPECT_TRUE(jobs.checks.empty());
    EXPECT_TRUE(jobs.installs.empty());
    EXPECT_TRUE(jobs.launches.empty());
}

TEST_F(CreateApp, TheThemeIsInPlaceBeforeTheFirstFrame) {
    for (auto theme : {platform::SystemTheme::dark, platform::SystemTheme::light}) {
        ImGui::GetIO().Fonts->Clear();  // as if no theme had ever been applied
        ctx.theme = theme;
        app = create({}, false, false, embedded_images());
        // create applies the fonts and style of ctx.theme itself, so both are current before any
        // frame runs.
        EXPECT_TRUE(fonts_are_current(*ImGui::GetIO().Fonts));
        EXPECT_EQ(style_is_dark(), theme == platform::SystemTheme::dark);
        frame();
    }
}

}  // namespace
}  // namespace ostrel::gui::test
