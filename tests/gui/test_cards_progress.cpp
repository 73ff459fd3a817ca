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
