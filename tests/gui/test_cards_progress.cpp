#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/cards/icon_text_button.h"
#include "gui/cards/progress_row.h"
#include "gui/cards/style.h"
#include "gui/theme.h"
#include "test_cards_harness.h"

namespace ostrel::gui {
namespace {

using test::Harness;
using Kind = DrawnItem::Kind;

const Texture kClose{"icon-close-light-16", 3, 16, 16};

struct Row {
    std::optional<float> fraction;
    bool show_cancel = true;
    const Texture* icon = &kClose;
    CancelFlag cancel = make_cancel_flag();
    bool dark = false;

    void operator()() const {
        Ui column = window_ui(Flow::TopDown, Cross::Center);
        themed_card(column, dark, icon, cancel, fraction, show_cancel);
    }
};

TEST(CardsProgress, RowStandsAtTheBottomWithCancelThenBar) {
    Harness h;
    Row row{0.5f};
    h.frame(row);
    const Rect inner = h.inner();
    const DrawnItem cancel = *h.find(Kind::Button, "Cancel");
    const DrawnItem bar = *h.find(Kind::ProgressBar, "50.0%");
    EXPECT_FLOAT_EQ(cancel.rect.min.x, inner.min.x);
    EXPECT_FLOAT_EQ(cancel.rect.max.y, inner.max.y - 10.0f) << "10 points below the row";
    EXPECT_TRUE(h.find(Kind::Image, kClose.name)) << "Cancel carries the Close icon";
    EXPECT_FLOAT_EQ(bar.rect.min.x, cancel.rect.max.x + 16.0f);
    EXPECT_FLOAT_EQ(bar.rect.max.x, inner.max.x);
    EXPECT_FLOAT_EQ(bar.rect.height(), 18.0f);
    EXPECT_FLOAT_EQ(bar.rect.center().y, cancel.rect.center().y) << "vertically centred in the row";
    EXPECT_EQ(bar.color, (Rgb{160, 189, 248}));
}

TEST(CardsProgress, WithoutCancelTheBarTakesTheWholeRow) {
    Harness h;
    Row row{0.25f, false};
    h.frame(row);
    EXPECT_TRUE(h.all(Kind::Button).empty());
    const DrawnItem bar = *h.find(Kind::ProgressBar, "25.0%");
    EXPECT_FLOAT_EQ(bar.rect.min.x, h.inner().min.x);
    EXPECT_FLOAT_EQ(bar.rect.max.x, h.inner().max.x);
    EXPECT_FLOAT_EQ(bar.rect.max.y, h.inner().max.y - 10.0f);
}

TEST(CardsProgress, BarTextAndAnimationByFraction) {
    const struct {
        std::optional<float> fraction;
        const char* text;
        bool animated;
    } cases[] = {
        {1.0f / 3.0f, "33.3%", false},
        {1.0f, "100.0%", false},
        {0.5f, "50.0%", false},
        {1.5f, "150.0%", false},  // an overfull share: full bar, text above 100%
        {std::nullopt, "", true},  // unknown total: half a bar, no text, pulsing
    };
    for (const auto& c : cases) {
        Harness h;
        Row row{c.fraction};
        (void)take_animation_request();
        h.frame(row);
        ASSERT_EQ(h.all(Kind::ProgressBar).size(), 1u);
        EXPECT_EQ(h.all(Kind::ProgressBar)[0].label, c.text);
        EXPECT_EQ(take_animation_request(), c.animated) << c.text;
    }
}

// The colours that the last frame's draw commands painted with, by the
// clip rectangle each was drawn under, leaving out the bar's own fills.
struct ClippedPaint {
    ImVec4 clip;
    std::vector<Rgb> colours;
};
std::vector<ClippedPaint> text_paint(bool dark) {
    const auto rgb_of = [](ImU32 c) { return Rgb{int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)}; };
    const ThemeColours& theme = theme_colours(dark);
    std::vector<ClippedPaint> painted;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            ClippedPaint paint{cmd.ClipRect, {}};
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const Rgb c = rgb_of(list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset].col);
                if (c != theme.extreme_bg && c != theme.selection) paint.colours.push_back(c);
            }
            if (!paint.colours.empty()) painted.push_back(std::move(paint));
        }
    }
    return painted;
}

// The fill ends inside the percentage: the part over the fill is drawn in
// the colour that stands out from the fill, the part over the track in the
// theme's text colour, each clipped to its side.
TEST(CardsProgress, ThePercentageIsCutInTwoWhereTheFillEnds) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Harness h;
        Row row{0.05f, false};
        row.dark = dark;
        h.frame(row);
        const Rect bar = h.find(Kind::ProgressBar, "5.0%")->rect;
        const float fill_end = bar.min.x + bar.width() * 0.05f;
        const float text_left = bar.min.x + 8.0f;
        const float text_right = text_left + text_size("5.0%", TextStyle::Button).x;
        ASSERT_GT(fill_end, text_left + 4.0f);
        ASSERT_LT(fill_end, text_right - 4.0f) << "the case needs the fill's end inside the text";

        bool over_fill = false, over_track = false;
        for (const ClippedPaint& paint : text_paint(dark)) {
            if (std::abs(paint.clip.z - fill_end) < 0.01f) {
                over_fill = true;
                EXPECT_FLOAT_EQ(paint.clip.x, bar.min.x);
                for (const Rgb& c : paint.colours) EXPECT_EQ(c, theme_colours(dark).text_on_selection);
            } else if (std::abs(paint.clip.x - fill_end) < 0.01f) {
                over_track = true;
                EXPECT_FLOAT_EQ(paint.clip.z, bar.max.x);
                for (const Rgb& c : paint.colours) EXPECT_EQ(c, theme_colours(dark).text);
            }
        }
        EXPECT_TRUE(over_fill) << "no text drawn up to the fill's end";
        EXPECT_TRUE(over_track) << "no text drawn from the fill's end on";
    }
}

// The vertices that the last frame painted in `colour`, the outer ones of
// the soft edge (the same colour, transparent) included, each with the clip
// rectangle it was drawn under.
struct ClippedVertex {
    ImDrawVert vertex;
    ImVec4 clip;
};
std::vector<ClippedVertex> vertices_in(Rgb colour) {
    std::vector<ClippedVertex> found;
    const ImU32 wanted = to_u32(colour) & ~IM_COL32_A_MASK;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
                if ((v.col & ~IM_COL32_A_MASK) == wanted) found.push_back({v, cmd.ClipRect});
            }
        }
    }
    return found;
}

// The smallest convex polygon around `points`, counter-clockwise as the
// screen shows it.
std::vector<ImVec2> hull_of(std::vector<ImVec2> points) {
    std::sort(points.begin(), points.end(), [](ImVec2 a, ImVec2 b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    const auto turn = [](ImVec2 o, ImVec2 a, ImVec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<ImVec2> hull(2 * points.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k > 1 ? k - 1 : k);
    return hull;
}

// How far `p` lies beyond the edges of the convex polygon `hull`; not
// above 0 inside it.
float outside(const std::vector<ImVec2>& hull, ImVec2 p) {
    float beyond = -1e9f;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const ImVec2 a = hull[i], b = hull[(i + 1) % hull.size()];
        const float length = std::hypot(b.x - a.x, b.y - a.y);
        if (length == 0.0f) continue;
        // Counter-clockwise: the outside lies to the right of each edge.
        beyond = std::max(beyond, ((p.x - a.x) * (b.y - a.y) - (p.y - a.y) * (b.x - a.x)) / length);
    }
    return beyond;
}

// However small the share, the fill keeps inside the track's rounded ends
// and reaches, clipped or not, as far as the share: narrower than the ends
// it keeps to their shape instead of standing out of them as a square
// sliver. Its opaque vertices lie inside the track's opaque shape as drawn,
// the transparent outer ones of its soft edge inside the track's soft edge.
// Nothing is filled at 0, nor where the fill would be less than half a
// pixel wide.
TEST(CardsProgress, TheFillKeepsInsideTheTracksRoundedEnds) {
    const Rgb fill = theme_colours(false).selection;
    const Rgb track = theme_colours(false).extreme_bg;
    const struct {
        float fraction;
        const char* text;
        bool filled;
    } cases[] = {
        {0.0f, "0.0%", false},      {0.0004f, "0.0%", false}, {0.003f, "0.3%", true}, {0.01f, "1.0%", true},
        {0.025f, "2.5%", true},     {0.04f, "4.0%", true},    {0.05f, "5.0%", true},  {0.5f, "50.0%", true},
        {1.0f, "100.0%", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Harness h;
        Row row{c.fraction, false};
        h.frame(row);
        const std::optional<DrawnItem> bar = h.find(Kind::ProgressBar, c.text);
        ASSERT_TRUE(bar);
        std::vector<ImVec2> track_opaque, track_all;
        for (const auto& [v, clip] : vertices_in(track)) {
            track_all.push_back(v.pos);
            if ((v.col & IM_COL32_A_MASK) == IM_COL32_A_MASK) track_opaque.push_back(v.pos);
        }
        const std::vector<ImVec2> track_shape = hull_of(track_opaque), track_edge = hull_of(track_all);
        ASSERT_GE(track_shape.size(), 3u) << "no track";
        const std::vector<ClippedVertex> painted = vertices_in(fill);
        if (!c.filled) {
            EXPECT_TRUE(painted.empty()) << painted.size() << " vertices of fill";
            continue;
        }
        ASSERT_FALSE(painted.empty()) << "no fill";
        float right = bar->rect.min.x;
        for (const auto& [v, clip] : painted) {
            const bool opaque = (v.col & IM_COL32_A_MASK) == IM_COL32_A_MASK;
            EXPECT_LE(outside(opaque ? track_shape : track_edge, v.pos), 0.01f)
                << (opaque ? "opaque" : "soft edge's") << " fill vertex at (" << v.pos.x << ", " << v.pos.y << ")";
            if (opaque) right = std::max(right, std::min(v.pos.x, clip.z));
        }
        EXPECT_NEAR(right, bar->rect.min.x + bar->rect.width() * c.fraction, 0.51f) << "where the fill ends";
    }
}

TEST(CardsProgress, CancelSetsTheFlagOfTheRunningJobOnly) {
    Harness h;
    Row row{std::nullopt};
    h.frame(row);
    const Rect button = h.find(Kind::Button, "Cancel")->rect;
    const Rect bar = h.find(Kind::ProgressBar, "")->rect;

    h.click(bar.center(), [&] { row(); return false; });
    EXPECT_FALSE(is_cancelled(row.cancel)) << "a click on the bar cancels nothing";

    h.click(button.center(), [&] { row(); return false; });
    EXPECT_TRUE(is_cancelled(row.cancel));
    EXPECT_TRUE(h.find(Kind::Button, "Cancel")) << "the row stays until the job reports";

    // The next job's flag starts false and a frame without a click leaves it.
    row.cancel = make_cancel_flag();
    h.move_mouse({-100, -100});
    h.frame(row);
    EXPECT_FALSE(is_cancelled(row.cancel));
}

TEST(CardsProgress, NoIconsGiveAPlainCancel) {
    Harness h;
    Row row{0.5f, true, nullptr};
    h.frame(row);
    EXPECT_TRUE(h.all(Kind::Image).empty());
    EXPECT_FLOAT_EQ(h.find(Kind::Button, "Cancel")->rect.width(), text_size("Cancel", TextStyle::Button).x + 24.0f);
}

}  // namespace
}  // namespace ostrel::gui
