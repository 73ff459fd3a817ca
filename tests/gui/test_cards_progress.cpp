#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gui/cards/icon_text_button.h"
#include "gui/cards/progress_row.h"
#include "gui/cards/style.h"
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
