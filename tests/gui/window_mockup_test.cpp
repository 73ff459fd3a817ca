// The launcher's mock-up in a real window: every made-up state in both
// themes, chosen with real pointer input, photographed, and measured from
// the pixels against the layout of the window. Needs an X display with the
// X tools (xdotool, ImageMagick's import); without DISPLAY it is skipped.
//
// Where an item goes is worked out twice: the window's own frame code is
// run headless in this process with the same fonts (so the test knows what
// the window should draw, and where the selector entries are to click), and
// the fixed places the layout gives (the logo, the screen's top, the rows
// at the bottom) are written out below. The pictures must agree with both.

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "assets/assets.h"
#include "gui/cards/layout.h"
#include "gui/create_app.h"
#include "gui/mockup.h"
#include "gui/png_image.h"
#include "headless_context.h"
#include "support/files.h"
#include "support/portal_bus.h"
#include "support/scratch.h"
#include "support/x11_driver.h"

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using Kind = DrawnItem::Kind;

#define REQUIRE_DISPLAY() \
    if (!test::have_display()) GTEST_SKIP() << "no X display (set DISPLAY, e.g. to an Xvfb server)"

// Every made-up state with its selector text, in the panel's order.
constexpr std::pair<MockupScenario, const char*> kScenarios[] = {
    {MockupScenario::Checking, "Checking"},
    {MockupScenario::Downloading, "Downloading"},
    {MockupScenario::Extracting, "Extracting"},
    {MockupScenario::Launching, "Launching"},
    {MockupScenario::Offline, "Offline"},
    {MockupScenario::UpToDate, "Up-to-date"},
    {MockupScenario::Error, "Error"},
    {MockupScenario::UpdatingLauncher, "Updating launcher"},
    {MockupScenario::UpdateFailed, "Update failed"},
    {MockupScenario::UpdateAvailable, "Update available"},
};
static_assert(std::size(kScenarios) == kMockupScenarioCount);

constexpr float kTolerance = 2.0f;  // points, here pixels at scale 1
constexpr float kScreenTop = 132.0f + 3.0f + 64.0f;  // logo bottom, row spacing, the space above the screen
constexpr float kInnerBottom = 420.0f - 8.0f;        // the central panel's inner area
constexpr float kInnerRight = 520.0f - 8.0f;
// The launcher's own processor time from its window's map until a picture
// shows its first frame. Shown before it has drawn, the window first spends
// about twice this on its fonts and layout (sanitizer builds three times
// theirs); shown drawn, only its swap and the frames that pass while a
// picture is taken.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::nanoseconds kWorkFromMapToPicture = std::chrono::milliseconds(150);
#else
constexpr std::chrono::nanoseconds kWorkFromMapToPicture = std::chrono::milliseconds(60);
#endif

// --- what the window should draw: its frame code, headless -----------------------

class StubFrame final : public FrameContext {
public:
    Clock::time_point now() const override { return Clock::time_point{} + 1000s; }
    platform::SystemTheme system_theme() const override { return platform::SystemTheme::light; }
    void request_repaint() override {}
    void request_repaint_after(Clock::duration) override {}
    void close() override {}
    RepaintHandlePtr repaint_handle() override { return nullptr; }
    TextureHandle load_texture(const std::string& name, const RgbaImage& image) override {
        return std::make_shared<const Texture>(Texture{name, ++ids_, image.width, image.height});
    }
    void change_fonts(std::function<void(ImFontAtlas&)> change) override { pending_.push_back(std::move(change)); }

    void apply_pending_fonts() {
        for (auto& change : std::exchange(pending_, {})) change(*ImGui::GetIO().Fonts);
        if (!ImGui::GetIO().Fonts->IsBuilt()) test::build_font_atlas();
    }

private:
    std::uint64_t ids_ = 0;
    std::vector<std::function<void(ImFontAtlas&)>> pending_;
};

// Runs the mock-up frame of a 520 by 464 window and records what it drew.
class HeadlessWindow {
public:
    HeadlessWindow() : context_({520.0f, 464.0f}) {
        app_ = create_launcher_app(frame_, Config{}, false, true, JobStarter{});
        frame_.apply_pending_fonts();
    }
    ~HeadlessWindow() {
        set_item_log({});
        app_.reset();
    }

    std::vector<DrawnItem> draw(MockupScenario scenario, bool dark) {
        app_->mockup_scenario = scenario;
        app_->theme_override = dark ? MockupTheme::Dark : MockupTheme::Light;
        std::vector<DrawnItem> items;
        for (int pass = 0; pass < 2; ++pass) {  // the first may still change the fonts
            items.clear();
            set_item_log([&](const DrawnItem& item) { items.push_back(item); });
            frame_.apply_pending_fonts();
            ImGui::NewFrame();
            app_->update(frame_);
            ImGui::Render();
            set_item_log({});
        }
        return items;
    }

private:
    test::HeadlessContext context_;
    StubFrame frame_;
    std::unique_ptr<LauncherApp> app_;
};

std::optional<Rect> find(const std::vector<DrawnItem>& items, Kind kind, const std::string& label) {
    for (const DrawnItem& item : items) {
        if (item.kind == kind && item.label == label) return item.rect;
    }
    return std::nullopt;
}

// The card's buttons (the panel has a "Close" of its own), left to right.
std::vector<DrawnItem> card_buttons(const std::vector<DrawnItem>& items) {
    std::vector<DrawnItem> buttons;
    for (const DrawnItem& item : items) {
        if (item.kind == Kind::Button && item.rect.max.y <= 420.0f) buttons.push_back(item);
    }
    std::sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) {
        return a.rect.min.y != b.rect.min.y ? a.rect.min.y < b.rect.min.y : a.rect.min.x < b.rect.min.x;
    });
    return buttons;
}

// --- what the window did draw: the pixels ----------------------------------------

struct Rgb8 {
    int r, g, b;
};

struct Picture {
    RgbaImage image;
    Rgb8 at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
        return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
    }
};

bool near(Rgb8 a, Rgb8 b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The contrast ratio of two colours (1 to 21), from their relative
// luminance as the web's accessibility guidelines define it.
double contrast(Rgb8 a, Rgb8 b) {
    const auto luminance = [](Rgb8 c) {
        const auto linear = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Box {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;  // inclusive pixel bounds
    bool empty() const { return x1 < 0; }
    void add(int x, int y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    Rect rect() const { return Rect{{float(x0), float(y0)}, {float(x1 + 1), float(y1 + 1)}}; }
};

// The bounding box of the pixels in `area` for which `match` holds.
template <class Match>
Box bounds(const Picture& p, const Rect& area, Match match) {
    Box box;
    for (int y = int(area.min.y); y < int(area.max.y); ++y) {
        for (int x = int(area.min.x); x < int(area.max.x); ++x) {
            if (match(p.at(x, y))) box.add(x, y);
        }
    }
    return box;
}

// Whether `c` is `colour` or a blend of it with `background` that is at
// least a third of the way to it: what the toolkit paints along a rounded,
// anti-aliased edge.
bool towards(Rgb8 c, Rgb8 colour, Rgb8 background) {
    const double dr = colour.r - background.r, dg = colour.g - background.g, db = colour.b - background.b;
    const double cr = c.r - background.r, cg = c.g - background.g, cb = c.b - background.b;
    const double t = (cr * dr + cg * dg + cb * db) / (dr * dr + dg * dg + db * db);
    const double er = cr - t * dr, eg = cg - t * dg, eb = cb - t * db;
    return t >= 0.33 && t <= 1.1 && er * er + eg * eg + eb * eb <= 36.0;
}

// Boxes of the connected regions painted in `colour` over `background` in
// `area`. Pixels up to three apart count as connected, which joins a
// frame's edges through its blended corners and keeps buttons that stand
// three points apart separate.
std::vector<Box> regions(const Picture& p, const Rect& area, Rgb8 colour, Rgb8 background) {
    constexpr int kJoin = 3;
    const int x0 = int(area.min.x), y0 = int(area.min.y), w = int(area.width()), h = int(area.height());
    std::vector<char> mask(static_cast<std::size_t>(w * h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) mask[y * w + x] = towards(p.at(x0 + x, y0 + y), colour, background);
    std::vector<char> seen(mask.size(), 0);
    std::vector<Box> boxes;
    for (int start = 0; start < w * h; ++start) {
        if (!mask[start] || seen[start]) continue;
        Box box;
        std::deque<int> queue{start};
        seen[start] = 1;
        while (!queue.empty()) {
            const int i = queue.front();
            queue.pop_front();
            const int x = i % w, y = i / w;
            box.add(x0 + x, y0 + y);
            for (int dy = -kJoin; dy <= kJoin; ++dy) {
                for (int dx = -kJoin; dx <= kJoin; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const int n = ny * w + nx;
                    if (mask[n] && !seen[n]) {
                        seen[n] = 1;
                        queue.push_back(n);
                    }
                }
            }
        }
        boxes.push_back(box);
    }
    return boxes;
}

void expect_rect_near(const Rect& seen, const Rect& expected, const std::string& what) {
    EXPECT_NEAR(seen.min.x, expected.min.x, kTolerance) << what << " left";
    EXPECT_NEAR(seen.min.y, expected.min.y, kTolerance) << what << " top";
    EXPECT_NEAR(seen.max.x, expected.max.x, kTolerance) << what << " right";
    EXPECT_NEAR(seen.max.y, expected.max.y, kTolerance) << what << " bottom";
}

// The part of the logo's rectangle that its artwork covers: the opaque
// pixels of the image, scaled into the rectangle the layout gives it.
Rect logo_ink(bool dark, const Rect& placed) {
    Result<RgbaImage> decoded = decode_png_rgba(assets::logo_png(dark));
    EXPECT_TRUE(decoded);
    if (!decoded) return placed;
    Picture art{std::move(decoded).value()};
    Box box;
    for (int y = 0; y < art.image.height; ++y)
        for (int x = 0; x < art.image.width; ++x)
            if (art.image.pixels[(static_cast<std::size_t>(y) * art.image.width + x) * 4 + 3] > 127) box.add(x, y);
    const float sx = placed.width() / float(art.image.width), sy = placed.height() / float(art.image.height);
    return Rect{{placed.min.x + box.x0 * sx, placed.min.y + box.y0 * sy},
                {placed.min.x + (box.x1 + 1) * sx, placed.min.y + (box.y1 + 1) * sy}};
}

// --- the window ------------------------------------------------------------------

// The launcher in mock-up mode with `home` as its data folder, and `env`
// (NAME=VALUE entries) on top of this process's environment.
class Launcher : public test::ChildProcess {
public:
    explicit Launcher(const std::filesystem::path& home, std::vector<std::string> env = {})
        : ChildProcess(OSTREL_LAUNCHER_EXE, {"--mockup"}, with_home(home, std::move(env))) {}

private:
    static std::vector<std::string> with_home(const std::filesystem::path& home, std::vector<std::string> env) {
        env.push_back("XDG_DATA_HOME=" + home.string());
        env.push_back("HOME=" + home.string());
        return env;
    }
};

// Clicks at a point of the window. The pointer stays there: the toolkit
// reads where it is as the frame after the press begins, so it must not
// leave before the window has answered the click.
void click_at(const std::string& window, ImVec2 at) {
    test::run_command("xdotool mousemove --sync --window " + window + " " + std::to_string(int(at.x)) + " " +
                      std::to_string(int(at.y)) + " click 1");
}

// Away from every control, so that no hover colour is photographed.
void pointer_away(const std::string& window) {
    test::run_command("xdotool mousemove --sync --window " + window + " 516 2");
}

std::optional<Picture> photograph(const std::string& window, const std::filesystem::path& file) {
    std::filesystem::remove(file);
    test::run_command("import -window " + window + " png:" + file.string());
    const std::string png = test::read_file(file);
    const std::vector<std::uint8_t> bytes(png.begin(), png.end());
    Result<RgbaImage> decoded = decode_png_rgba(bytes);
    if (!decoded) return std::nullopt;
    return Picture{std::move(decoded).value()};
}

// Photographs until `shown` holds for the picture: the frame that answers
// input comes late on a busy machine. The last picture taken.
std::optional<Picture> photograph_until(const std::string& window, const std::filesystem::path& file,
                                        const std::function<bool(const Picture&)>& shown) {
    std::optional<Picture> picture;
    test::wait_until(
        [&] {
            picture = photograph(window, file);
            return picture && shown(*picture);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    return picture;
}

// The entries of the panel's selectors, each selector a group of which one
// entry is chosen.
const std::vector<std::string>& state_entries() {
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> texts;
        for (const auto& [s, text] : kScenarios) texts.emplace_back(text);
        return texts;
    }();
    return entries;
}
const std::vector<std::string> kThemeEntries{"System", "Light", "Dark"};

// Whether the picture shows the entry at `entry` chosen and not under the
// pointer: in the selection fill, which the hover colour would replace.
bool shows_chosen(const Picture& p, const Rect& entry) {
    return near(p.at(int(entry.min.x) - 2, int(entry.min.y) + 2), Rgb8{160, 189, 248}, 3);
}

// Chooses the entry `label` of the selector `group` with a click, as laid
// out in `items`, and waits for the window to show it: first that no other
// entry of the group is chosen any more (the click has been answered, the
// pointer still on the entry), then, the pointer gone, the entry itself in
// the selection fill. The last picture, saved as `file`.
std::optional<Picture> choose(const std::string& window, const std::vector<DrawnItem>& items,
                              const std::vector<std::string>& group, const std::string& label,
                              const std::filesystem::path& file) {
    const std::optional<Rect> entry = find(items, Kind::Selectable, label);
    if (!entry) return std::nullopt;
    click_at(window, entry->center());
    const auto answered = [&](const Picture& p) {
        for (const std::string& other : group) {
            if (other == label) continue;
            const std::optional<Rect> r = find(items, Kind::Selectable, other);
            if (r && shows_chosen(p, *r)) return false;
        }
        return true;
    };
    const std::optional<Picture> clicked = photograph_until(window, file, answered);
    pointer_away(window);
    if (!clicked || !answered(*clicked)) return clicked;
    return photograph_until(window, file, [&](const Picture& p) { return shows_chosen(p, *entry); });
}

// A launcher in mock-up mode in a real, focused window, beside the headless
// frame that says where it draws what. Its data folder is the test's own.
class MockupWindow : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        ASSERT_EQ(test::run_command("command -v xdotool import").exit_code, 0) << "xdotool and ImageMagick are needed";
        std::filesystem::create_directories(shots);
        home = scratch.path();

        launcher.emplace(home, launcher_env);
        ASSERT_GT(launcher->pid(), 0);
        const auto found = test::find_window(launcher->pid(), "Ostrel Launcher", 60s);
        ASSERT_TRUE(found) << "no launcher window appeared";
        window = *found;
        // The toolkit follows the pointer only in a focused window; without a
        // window manager nobody else gives it the focus.
        test::run_command("xdotool windowfocus --sync " + window);
        // The window is ready once it shows the first state chosen.
        const std::vector<DrawnItem> first = layout.draw(MockupScenario::Checking, false);
        const Rect checking = *find(first, Kind::Selectable, "Checking");
        const auto shown = photograph_until(window, work.path() / "first.png",
                                            [&](const Picture& p) { return shows_chosen(p, checking); });
        ASSERT_TRUE(shown && shows_chosen(*shown, checking)) << "the window did not show its first state";
    }

    const std::filesystem::path shots = OSTREL_SCREENSHOT_DIR;
    test::ScratchFolder scratch{"ostrel-window"};
    // The pictures taken while waiting for a state, apart from the data
    // folder, which the mock-up must leave empty.
    test::ScratchFolder work{"ostrel-window-pictures"};
    std::filesystem::path home;
    std::vector<std::string> launcher_env;
    HeadlessWindow layout;
    std::optional<Launcher> launcher;
    std::string window;
};

TEST_F(MockupWindow, EveryStateInBothThemesLooksAsLaidOut) {
    for (bool dark : {false, true}) {
        const std::vector<DrawnItem> panel = layout.draw(MockupScenario::Checking, dark);
        ASSERT_TRUE(choose(window, panel, kThemeEntries, dark ? "Dark" : "Light", work.path() / "theme.png"));
        for (const auto& [s, entry_text] : kScenarios) {
            const std::string name(entry_text);
            const std::string theme = dark ? "dark" : "light";
            SCOPED_TRACE(name + ", " + theme);
            const std::vector<DrawnItem> items = layout.draw(s, dark);

            // The chosen entry carries the selection highlight in the panel,
            // from the frame that shows its state on.
            const Rect entry = *find(items, Kind::Selectable, name);
            const auto highlighted = [&](const Picture& p) { return shows_chosen(p, entry); };
            std::string file_name = name + "-" + theme + ".png";
            std::replace(file_name.begin(), file_name.end(), ' ', '-');
            const auto picture = choose(window, items, state_entries(), name, shots / file_name);
            ASSERT_TRUE(picture) << "no screenshot of the window";
            ASSERT_EQ(picture->image.width, 520);
            ASSERT_EQ(picture->image.height, 464);
            const Picture& p = *picture;
            const Rgb8 background = dark ? Rgb8{25, 26, 28} : Rgb8{255, 255, 255};
            const auto ink = [&](Rgb8 c) { return !near(c, background, 40); };
            EXPECT_TRUE(highlighted(p)) << "the state entry is not highlighted";

            // The logo: centred, 100 high, 352 or 365 wide by theme.
            const Rect placed = dark ? Rect{{78, 32}, {443, 132}} : Rect{{84, 32}, {436, 132}};
            ASSERT_EQ(find(items, Kind::Image, dark ? "ostrel-logo-dark" : "ostrel-logo-light"), placed);
            expect_rect_near(bounds(p, Rect{{0, 0}, {520, kScreenTop - 10}}, ink).rect(), logo_ink(dark, placed),
                             "logo");

            // The screen's first line (the heading, or "Error") starts at the
            // screen's top and is centred in the 504-point column.
            const Box first = bounds(p, Rect{{8, kScreenTop - 10}, {kInnerRight, kScreenTop + 20}}, ink);
            ASSERT_FALSE(first.empty()) << "nothing drawn where the screen begins";
            EXPECT_GE(first.y0, kScreenTop - 1) << "ink above the screen's first line";
            EXPECT_LE(first.y0, kScreenTop + 5) << "the first line starts too low";
            EXPECT_NEAR((first.x0 + first.x1 + 1) * 0.5f, 260.0f, kTolerance) << "first line not centred";

            // The progress bar: track and fill, 18 high, ending at the
            // panel's inner right edge, its row 10 above the inner bottom.
            if (const auto bar = find(items, Kind::ProgressBar, "50.0%")) {
                const Rgb8 track = dark ? Rgb8{57, 59, 64} : Rgb8{223, 225, 229};
                // From just left of where it should start: the Cancel button
                // beside it has label pixels of the track's colour.
                const Box seen = bounds(p, Rect{{bar->min.x - 10, 300}, {520, kInnerBottom}}, [&](Rgb8 c) {
                    return near(c, track, 1) || near(c, Rgb8{160, 189, 248}, 1);
                });
                ASSERT_FALSE(seen.empty()) << "no bar in the picture";
                expect_rect_near(seen.rect(), *bar, "progress bar");
                EXPECT_FLOAT_EQ(bar->height(), 18.0f);
                EXPECT_FLOAT_EQ(bar->max.x, kInnerRight);
                EXPECT_LE(bar->max.y, kInnerBottom - 10.0f);

                // The percentage stands on the fill's half and can be read
                // there: its strongest ink contrasts with the fill at least
                // 4.5 to 1.
                const Rgb8 fill{160, 189, 248};
                double strongest = 1.0;
                for (int y = int(bar->min.y) + 2; y < int(bar->max.y) - 2; ++y) {
                    for (int x = int(bar->min.x) + 8; x < int(bar->center().x) - 2; ++x) {
                        strongest = std::max(strongest, contrast(p.at(x, y), fill));
                    }
                }
                EXPECT_GE(strongest, 4.5) << "the percentage on the bar's fill";
            }

            // The buttons of the card, found by their frame or fill colours.
            const std::vector<DrawnItem> buttons = card_buttons(items);
            using S = MockupScenario;
            if (s == S::Downloading || s == S::Extracting || s == S::Error || s == S::UpdateAvailable) {
                std::vector<Box> found;
                const Rect area{{0, kScreenTop + 20}, {520, kInnerBottom + 1}};
                for (const Box& b : regions(p, area, dark ? Rgb8{67, 69, 74} : Rgb8{222, 222, 226}, background))
                    found.push_back(b);
                for (const Box& b : regions(p, area, dark ? Rgb8{33, 40, 55} : Rgb8{196, 214, 251}, background))
                    found.push_back(b);
                std::erase_if(found, [](const Box& b) { return b.y1 - b.y0 + 1 < 20 || b.x1 - b.x0 + 1 < 30; });
                std::sort(found.begin(), found.end(), [](const Box& a, const Box& b) {
                    return a.y0 != b.y0 ? a.y0 < b.y0 - 2 : a.x0 < b.x0;
                });
                ASSERT_EQ(found.size(), buttons.size()) << "buttons seen in the picture";
                for (std::size_t i = 0; i < buttons.size(); ++i) {
                    expect_rect_near(found[i].rect(), buttons[i].rect, buttons[i].label);
                    EXPECT_FLOAT_EQ(buttons[i].rect.height(), 28.0f) << buttons[i].label;
                }
            }
            if (s == S::Error) {  // Retry above Close, both centred
                ASSERT_EQ(buttons.size(), 2u);
                EXPECT_EQ(buttons[0].label, "Retry");
                EXPECT_EQ(buttons[1].label, "Close");
                for (const auto& b : buttons) EXPECT_NEAR(b.rect.center().x, 260.0f, 0.5f) << b.label;
                EXPECT_FLOAT_EQ(buttons[1].rect.min.y, buttons[0].rect.max.y + 3.0f);
            }
            if (s == S::UpdateAvailable) {  // Cancel at the left edge, Skip, Update at the right, 12 above the bottom
                ASSERT_EQ(buttons.size(), 3u);
                EXPECT_EQ(buttons[0].label, "Cancel");
                EXPECT_EQ(buttons[1].label, "Skip");
                EXPECT_TRUE(buttons[2].label.starts_with("Update"));
                EXPECT_FLOAT_EQ(buttons[0].rect.min.x, 8.0f);
                EXPECT_FLOAT_EQ(buttons[2].rect.max.x, kInnerRight);
                EXPECT_FLOAT_EQ(buttons[1].rect.max.x, buttons[2].rect.min.x - 8.0f);
                for (const auto& b : buttons) EXPECT_FLOAT_EQ(b.rect.max.y, kInnerBottom - 12.0f) << b.label;
            }
        }
    }

    // Nothing of the mock-up reaches the disk.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        ADD_FAILURE() << "written in mock-up mode: " << entry.path();
    }
    test::run_command("xdotool key Escape");
    EXPECT_EQ(launcher->wait_exit(60s), std::optional<int>(0)) << "Escape closes the mock-up";
}

// What a line of `colour` at `alpha` looks like painted over `background`.
Rgb8 blended(const ImVec4& colour, Rgb8 background) {
    const auto mix = [&](float c, int b) { return int(std::lround(c * 255.0f * colour.w + b * (1.0f - colour.w))); };
    return {mix(colour.x, background.r), mix(colour.y, background.g), mix(colour.z, background.b)};
}

// Along a line of pixels across a thin line drawn in `full` over
// `background`: how many pixels carry the full colour, and how many only
// part of it.
struct Strokes {
    int full = 0, partial = 0;
};
template <class PixelAt>
Strokes strokes(int from, int to, PixelAt pixel_at, Rgb8 full, Rgb8 background) {
    Strokes s;
    for (int i = from; i < to; ++i) {
        const Rgb8 c = pixel_at(i);
        if (near(c, full, 3)) {
            ++s.full;
        } else if (!near(c, background, 3)) {
            ++s.partial;
        }
    }
    return s;
}

// The panel's line along its upper edge, its separators between the
// groups, and the change-log link's underline are each one pixel wide and
// in their full colour, in both themes.
TEST_F(MockupWindow, ThinLinesAreOnePixelAtFullColour) {
    for (bool dark : {false, true}) {
        const std::string theme = dark ? "dark" : "light";
        SCOPED_TRACE(theme);
        const std::vector<DrawnItem> items = layout.draw(MockupScenario::UpdateAvailable, dark);
        const Rgb8 fill = dark ? Rgb8{25, 26, 28} : Rgb8{255, 255, 255};
        const Rgb8 separator = blended(ImGui::GetStyle().Colors[ImGuiCol_Separator], fill);
        ASSERT_TRUE(choose(window, items, kThemeEntries, dark ? "Dark" : "Light", work.path() / "theme.png"));
        ASSERT_TRUE(choose(window, items, state_entries(), "Update available", work.path() / "state.png"));

        Rgb8 link_colour{};
        for (const DrawnItem& item : items) {
            if (item.kind == Kind::Link) link_colour = {item.color.r, item.color.g, item.color.b};
        }
        // The underline, in every column of the link: in the link's last
        // row and the rows below it there is nothing else (the row above may
        // hold the soft edge of a letter).
        const Rect link = *find(items, Kind::Link, "here");
        const int bottom = int(std::lround(link.max.y));
        const auto underline_at = [&](const Picture& p, int x) {
            return strokes(bottom - 1, bottom + 3, [&](int yy) { return p.at(x, yy); }, link_colour, fill);
        };
        const auto underlined = [&](const Picture& p) {
            for (int x = int(link.min.x) + 1; x < int(link.max.x) - 1; ++x) {
                if (underline_at(p, x).full != 1) return false;
            }
            return true;
        };

        // The pointer on the link brings out its underline.
        test::run_command("xdotool mousemove --sync --window " + window + " " + std::to_string(int(link.center().x)) +
                          " " + std::to_string(int(link.center().y)));
        const auto picture = photograph_until(window, shots / ("lines-" + theme + ".png"), underlined);
        pointer_away(window);
        ASSERT_TRUE(picture) << "no screenshot of the window";
        const Picture& p = *picture;

        // The panel's upper edge, looked at in columns free of any item.
        const int panel_top = int(464.0f - kMockupPanelHeight);
        for (int x : {3, 260, 516}) {
            const Strokes s =
                strokes(panel_top - 4, panel_top + 4, [&](int y) { return p.at(x, y); }, separator, fill);
            EXPECT_EQ(s.full, 1) << "panel edge at x " << x;
            EXPECT_EQ(s.partial, 0) << "panel edge at x " << x;
        }

        // The separator after "MOCKUP", across the middle of its line.
        const Rect mockup = *find(items, Kind::Text, "MOCKUP");
        const Rect state = *find(items, Kind::Text, "State");
        const int y = int(mockup.center().y);
        const Strokes sep = strokes(int(mockup.max.x) + 1, int(state.min.x) - 1, [&](int x) { return p.at(x, y); },
                                    separator, fill);
        EXPECT_EQ(sep.full, 1) << "separator";
        EXPECT_EQ(sep.partial, 0) << "separator";

        for (int x = int(link.min.x) + 1; x < int(link.max.x) - 1; ++x) {
            const Strokes s = underline_at(p, x);
            EXPECT_EQ(s.full, 1) << "underline at x " << x;
            EXPECT_EQ(s.partial, 0) << "underline at x " << x;
        }
    }
    test::run_command("xdotool key Escape");
    EXPECT_EQ(launcher->wait_exit(60s), std::optional<int>(0));
}


// The auto-update check box stands on whole pixels: along the middle of
// each of its edges the outermost pixel it paints is in its full colour,
// checked (the fill) and unchecked (the 1-point border), in both themes.
TEST_F(MockupWindow, CheckBoxEdgesAreWholePixels) {
    bool checked = true;  // auto-update is on in fresh settings
    for (bool dark : {false, true}) {
        const std::string theme = dark ? "dark" : "light";
        const std::vector<DrawnItem> items = layout.draw(MockupScenario::UpdateAvailable, dark);
        ASSERT_TRUE(choose(window, items, kThemeEntries, dark ? "Dark" : "Light", work.path() / "theme.png"));
        ASSERT_TRUE(choose(window, items, state_entries(), "Update available", work.path() / "state.png"));
        const Rect r = *find(items, Kind::CheckBox, "Automatically update Ostrel");
        const Rgb8 background = dark ? Rgb8{25, 26, 28} : Rgb8{255, 255, 255};
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                click_at(window, {r.min.x + 8.0f, r.center().y});  // in memory only: the mock-up saves nothing
                checked = !checked;
            }
            SCOPED_TRACE(theme + (checked ? ", checked" : ", unchecked"));
            const Rgb8 edge = checked ? Rgb8{101, 164, 227} : (dark ? Rgb8{67, 69, 74} : Rgb8{222, 222, 226});
            const int cy = int(r.center().y);
            const int left = int(r.min.x) - 3, right = int(r.min.x) + 19;  // the label starts 24 in
            // The outermost pixel off the background from `from`, stepping by `step`.
            auto outermost = [&](int from, int to, int step, auto pixel_at) {
                for (int i = from; i != to; i += step) {
                    if (!near(pixel_at(i), background, 3)) return pixel_at(i);
                }
                return background;
            };
            // The box's left edge in the colour of its state: the frame that
            // answers the click has come, and only then the pointer leaves.
            const auto shows_state = [&](const Picture& p) {
                return near(outermost(left, right, 1, [&](int x) { return p.at(x, cy); }), edge, 3);
            };
            const std::filesystem::path file = shots / ("check-box-" + theme + (checked ? "-on" : "-off") + ".png");
            if (pass == 1) {
                photograph_until(window, file, shows_state);
                pointer_away(window);
            }
            const auto picture = photograph_until(window, file, shows_state);
            ASSERT_TRUE(picture) << "no screenshot of the window";
            const Picture& p = *picture;
            const auto row = [&](int x) { return p.at(x, cy); };
            const int cx = int(r.min.x) + 8;
            const auto column = [&](int y) { return p.at(cx, y); };
            const struct {
                const char* name;
                Rgb8 seen;
            } edges[] = {
                {"left", outermost(left, right, 1, row)},
                {"right", outermost(right, left, -1, row)},
                {"top", outermost(cy - 12, cy, 1, column)},
                {"bottom", outermost(cy + 12, cy, -1, column)},
            };
            for (const auto& e : edges) {
                if (checked && std::string(e.name) == "bottom") continue;  // the check mark's tip is close
                EXPECT_TRUE(near(e.seen, edge, 3)) << e.name << " edge: (" << e.seen.r << ", " << e.seen.g << ", "
                                                   << e.seen.b << ")";
            }
        }
    }
    test::run_command("xdotool key Escape");
    EXPECT_EQ(launcher->wait_exit(60s), std::optional<int>(0));
}


// The mock-up on a desktop whose theme the test changes: the launcher's
// session bus is one of the test's own, whose portal prefers dark at first.
class MockupWindowOnPortal : public MockupWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.running()) << "the private bus did not come up (dbus-daemon)";
        ASSERT_TRUE(bus.start_portal("1", hold_reads)) << "the stand-in portal did not take its name";
        launcher_env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "GTK_THEME="};
        MockupWindow::SetUp();
    }

    // Whether a point of the panel's fill beside the logo comes to show
    // `fill`; each picture taken is kept as `file`.
    bool fill_at_margin(Rgb8 fill, const std::string& file) {
        return test::wait_until(
            [&] {
                const auto picture = photograph(window, shots / file);
                return picture && near(picture->at(4, 180), fill, 2);
            },
            60s, 50ms);
    }

    bool hold_reads = false;  // the portal answers only once the test releases its reads
    test::PortalBus bus;
};

// The same portal, slow to answer: the window's start gives up on the first
// answer long before the test lets it go.
class MockupWindowOnSlowPortal : public MockupWindowOnPortal {
protected:
    MockupWindowOnSlowPortal() { hold_reads = true; }
};

// A change of the desktop's theme shows while the window waits for nothing
// else: on the error screen nothing moves and no input comes, so only the
// change itself can bring the frame that shows it.
TEST_F(MockupWindowOnPortal, EveryChangeOfTheDesktopsThemeShowsWithoutInput) {
    const std::vector<DrawnItem> items = layout.draw(MockupScenario::Error, false);
    ASSERT_TRUE(choose(window, items, state_entries(), "Error", work.path() / "state.png"));

    const Rgb8 dark{25, 26, 28}, light{255, 255, 255};
    ASSERT_TRUE(fill_at_margin(dark, "portal-dark.png")) << "the portal's first answer, dark, is not shown";
    const struct {
        std::uint32_t color_scheme;
        Rgb8 fill;
        const char* file;
    } changes[] = {{2, light, "portal-changed-light.png"}, {1, dark, "portal-changed-dark.png"}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.file);
        ASSERT_TRUE(bus.change_color_scheme(change.color_scheme));
        EXPECT_TRUE(fill_at_margin(change.fill, change.file)) << "the window did not follow the change";
    }
    test::run_command("xdotool key Escape");
    EXPECT_EQ(launcher->wait_exit(10s), std::optional<int>(0));
}

// A first answer that comes after the start has given up on it still
// shows, without input: the window starts light and turns dark when the
// portal answers.
TEST_F(MockupWindowOnSlowPortal, TheDesktopsThemeShowsWhenThePortalAnswersLate) {
    const std::vector<DrawnItem> items = layout.draw(MockupScenario::Error, false);
    ASSERT_TRUE(choose(window, items, state_entries(), "Error", work.path() / "state.png"));
    const Rgb8 dark{25, 26, 28}, light{255, 255, 255};
    ASSERT_TRUE(fill_at_margin(light, "portal-late-before.png")) << "the window did not start light";
    ASSERT_TRUE(bus.release_reads());
    EXPECT_TRUE(fill_at_margin(dark, "portal-late-dark.png")) << "the portal's late answer, dark, is not shown";
    test::run_command("xdotool key Escape");
    EXPECT_EQ(launcher->wait_exit(60s), std::optional<int>(0));
}

// Where the window has not drawn (before its first frame lands, or where it
// is uncovered before the next), the window system paints it in the fill of
// the theme it shows, and follows the desktop's changes of theme.
TEST_F(MockupWindowOnPortal, TheWindowSystemPaintsTheWindowInTheThemesFill) {
    const Rgb8 dark{25, 26, 28}, light{255, 255, 255};
    const auto background_is = [&](Rgb8 fill) {
        const auto picture = test::background_of(window);
        if (!picture) return std::string("no picture of the window's background");
        for (std::size_t i = 0; i + 2 < picture->rgb.size(); i += 3) {
            const Rgb8 c{picture->rgb[i], picture->rgb[i + 1], picture->rgb[i + 2]};
            if (!near(c, fill, 0)) {
                return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
                       ") at pixel " + std::to_string(i / 3);
            }
        }
        return std::string();
    };
    ASSERT_TRUE(fill_at_margin(dark, "background-dark.png")) << "the portal's first answer, dark, is not shown";
    EXPECT_EQ(background_is(dark), "") << "the first theme's background";
    const struct {
        std::uint32_t color_scheme;
        Rgb8 fill;
        const char* name;
        const char* file;
    } changes[] = {{2, light, "changed to light", "background-light.png"},
                   {1, dark, "changed back to dark", "background-dark-again.png"}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(bus.change_color_scheme(change.color_scheme));
        ASSERT_TRUE(fill_at_margin(change.fill, change.file)) << "the window did not follow the change";
        EXPECT_EQ(background_is(change.fill), "");
    }
    test::run_command("xdotool key Escape");
    EXPECT_EQ(launcher->wait_exit(60s), std::optional<int>(0));
}

// The window is shown only once it has drawn: the pictures taken as it
// appears are already the Checking screen (the panel's fill, the logo and
// the heading), never a black or empty window.
TEST(LauncherWindow, IsShownWithItsFirstFrameAlreadyDrawn) {
    REQUIRE_DISPLAY();
    const test::ScratchFolder home_folder("ostrel-window-first-frame");
    const std::filesystem::path& home = home_folder.path();
    struct Ink {
        int fill = 0, heading = 0;
    };
    const auto ink_of = [](const test::MappedPicture& picture) {
        Ink ink;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * picture.width + x) * 3;
                const Rgb8 c{picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]};
                if (near(c, Rgb8{255, 255, 255}, 0)) ++ink.fill;
                if (y >= int(kScreenTop) && y < int(kScreenTop) + 16 && x >= 8 && x < int(kInnerRight) &&
                    near(c, Rgb8{0, 0, 0}, 60)) {
                    ++ink.heading;
                }
            }
        }
        return ink;
    };
    const auto drawn = [&](const test::MappedPicture& picture) {
        const Ink ink = ink_of(picture);
        return ink.fill > picture.width * picture.height / 2 && ink.heading > 50;
    };
    std::optional<Launcher> launcher;
    const auto picture = test::picture_at_map(
        [&] {
            launcher.emplace(home);
            return launcher->pid();
        },
        // A window that draws before it is shown has its picture on screen
        // after a swap's work; one shown before it has drawn stays empty
        // through its start-up's work, many times that.
        "Ostrel Launcher", drawn, kWorkFromMapToPicture, 60s);
    ASSERT_TRUE(picture) << "no picture of the launcher's window was taken after its map";
    ASSERT_EQ(picture->width, 520);
    const Ink ink = ink_of(*picture);
    EXPECT_GT(ink.fill, picture->width * picture->height / 2) << "the panel's fill covers most of the window";
    EXPECT_GT(ink.heading, 50) << "the heading \"Checking for latest snapshot...\" is drawn";
    launcher->kill();
    launcher.reset();
}

// From the map on, the window shows nothing but the panel's fill, which the
// window system paints until the first frame arrives, and then that frame:
// no picture taken as it appears holds a pixel of any other colour (the
// black of a window the system leaves unpainted), wherever the frame itself
// has not put that colour.
TEST(LauncherWindow, ShowsOnlyThePanelsFillUntilItsFirstFrameArrives) {
    REQUIRE_DISPLAY();
    const test::ScratchFolder home_folder("ostrel-window-first-pixels");
    const Rgb8 fill{255, 255, 255};
    const auto rgb_at = [](const test::MappedPicture& picture, std::size_t pixel) {
        return Rgb8{picture.rgb[3 * pixel], picture.rgb[3 * pixel + 1], picture.rgb[3 * pixel + 2]};
    };
    const auto drawn = [&](const test::MappedPicture& picture) {
        std::size_t filled = 0;
        for (std::size_t i = 0; i < picture.rgb.size() / 3; ++i) filled += near(rgb_at(picture, i), fill, 0);
        return filled > picture.rgb.size() / 3 / 2 && filled < picture.rgb.size() / 3;
    };
    // Every picture before the first drawn one; one of each run of equal
    // pictures, as the window stays the same until its frame arrives.
    std::vector<test::MappedPicture> before;
    std::optional<Launcher> launcher;
    const auto last = test::picture_at_map(
        [&] {
            launcher.emplace(home_folder.path());
            return launcher->pid();
        },
        "Ostrel Launcher",
        [&](const test::MappedPicture& picture) {
            if (drawn(picture)) return true;
            if (before.empty() || before.back().rgb != picture.rgb) before.push_back(picture);
            return false;
        },
        kWorkFromMapToPicture, 60s);
    ASSERT_TRUE(last) << "no picture of the launcher's window was taken after its map";
    ASSERT_TRUE(drawn(*last)) << "the first frame did not arrive";
    for (std::size_t n = 0; n < before.size(); ++n) {
        const test::MappedPicture& picture = before[n];
        ASSERT_EQ(picture.rgb.size(), last->rgb.size());
        std::size_t other = 0;
        std::optional<Rgb8> first_other;
        for (std::size_t i = 0; i < picture.rgb.size() / 3; ++i) {
            const Rgb8 c = rgb_at(picture, i);
            if (near(c, fill, 0) || near(c, rgb_at(*last, i), 0)) continue;
            if (!other++) first_other = c;
        }
        EXPECT_EQ(other, 0u) << "picture " << n + 1 << " of " << before.size() << " before the first frame has "
                             << other << " pixels of neither the fill nor the frame, the first ("
                             << (first_other ? first_other->r : 0) << ", " << (first_other ? first_other->g : 0)
                             << ", " << (first_other ? first_other->b : 0) << ")";
    }
    launcher->kill();
    launcher.reset();
}

}  // namespace
}  // namespace ostrel::gui
