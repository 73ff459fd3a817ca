/*
 * Checks the card button drawn by icon_text_button through the test Harness: its size and where it
 * puts the icon and label, its colours by role, theme and pointer state, and which pointer and key
 * inputs count as a click. OneButton draws a single button in each frame and keeps that frame's
 * ButtonResponse in `last`, so a test runs a frame and then reads the rectangle, focus and click
 * from it. Its call operator returns the click, so the same object can be handed to Harness::click
 * and press_key. The colour and vertex helpers read ImGui's draw data from the frame rendered
 * last, so they only mean something right after a Harness frame.
 */
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/cards/icon_text_button.h"
#include "gui/cards/style.h"
#include "test_cards_harness.h"

namespace ostrel::gui {
namespace {

using test::Harness;
using Kind = DrawnItem::Kind;

// Only its name and its 16-point square show in the checks below; find looks it up by that name.
const Texture kIcon{"icon-close-light-16", 7, 16, 16};

// Draws one button at the top left of the panel; reports its click.
struct OneButton {
    const Texture* icon = nullptr;
    std::string label = "Retry";
    bool primary = false;
    bool dark = false;
    // Each call overwrites it, so after a frame it holds only that frame's response.
    ButtonResponse last{};

    bool operator()() {
        Ui ui = window_ui(Flow::TopDown, Cross::Start);
        last = icon_text_button(ui, icon, label, primary, dark);
        return last.clicked();
    }
};

// Compares the packed colour exactly against every vertex of every command list of the last
// rendered frame.
bool draw_list_has_colour(Rgb colour) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.col == to_u32(colour)) return true;
        }
    }
    return false;
}

int vertex_count() {
    return ImGui::GetDrawData()->TotalVtxCount;
}

// Without an icon, the width is the label's plus 12 on each side, and the label starts 12 in. An
// icon adds 24 more: the 16-point icon, placed 12 in and centred on the height, then 8 before the
// label, which starts at 36. For example, a label 40 wide gives 64, or 88 with the icon.
TEST(CardsButton, SizeFollowsTheLabelAndTheIcon) {
    Harness h;
    for (const char* label : {"Retry", "Close", "Update (5s)", "A much longer label"}) {
        const float label_width = text_size(label, TextStyle::Button).x;
        OneButton plain{nullptr, label};
        h.frame([&] { plain(); });
        EXPECT_FLOAT_EQ(plain.last.rect.width(), label_width + 24.0f) << label;
        EXPECT_FLOAT_EQ(plain.last.rect.height(), 28.0f) << label;
        EXPECT_TRUE(h.all(Kind::Image).empty()) << "no icon, no room for one";
        EXPECT_FLOAT_EQ(h.find(Kind::Text, label)->rect.min.x, plain.last.rect.min.x + 12.0f);

        OneButton with_icon{&kIcon, label};
        h.frame([&] { with_icon(); });
        const Rect r = with_icon.last.rect;
        EXPECT_FLOAT_EQ(r.width(), label_width + 48.0f) << label;
        EXPECT_FLOAT_EQ(r.height(), 28.0f);
        EXPECT_FLOAT_EQ(h.find(Kind::Text, label)->rect.min.x, r.min.x + 36.0f) << label;
        const Rect icon = h.find(Kind::Image, kIcon.name)->rect;
        EXPECT_EQ(icon, (Rect{{r.min.x + 12, r.center().y - 8}, {r.min.x + 28, r.center().y + 8}}));
    }
}

// Under the pointer the fill is the dimmed rest fill. The frame and text colours keep the values
// they have at rest.
TEST(CardsButton, ColoursByRoleThemeAndHover) {
    const struct {
        bool primary;
        bool dark;
        Rgb fill;
        Rgb frame;
        Rgb text;
        Rgb hovered_fill;
    } cases[] = {
        {true, false, {196, 214, 251}, {196, 214, 251}, {0, 0, 0}, {137, 149, 175}},
        {true, true, {33, 40, 55}, {33, 40, 55}, {255, 255, 255}, {23, 28, 38}},
        {false, false, {255, 255, 255}, {222, 222, 226}, {0, 0, 0}, {178, 178, 178}},
        {false, true, {26, 27, 29}, {67, 69, 74}, {206, 208, 214}, {18, 18, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.primary ? "primary" : "secondary") + (c.dark ? " dark" : " light"));
        const ButtonColors colours = button_colors(c.primary, c.dark);
        EXPECT_EQ(colours.fill, c.fill);
        EXPECT_EQ(colours.frame, c.frame);
        EXPECT_EQ(colours.text, c.text);
        EXPECT_EQ(dimmed(c.fill), c.hovered_fill);

        // A new Harness for each case, so no hover or focus carries over from the case before.
        Harness h;
        OneButton button{nullptr, "Skip", c.primary, c.dark};
        h.frame([&] { button(); });
        EXPECT_EQ(h.find(Kind::Button, "Skip")->color, c.fill) << "at rest";
        EXPECT_NE(h.cursor(), ImGuiMouseCursor_Hand);

        h.move_mouse(button.last.rect.center());
        h.frame([&] { button(); });
        h.frame([&] { button(); });
        EXPECT_EQ(h.find(Kind::Button, "Skip")->color, c.hovered_fill) << "under the pointer";
        EXPECT_TRUE(draw_list_has_colour(c.frame)) << "the frame is never dimmed";
        EXPECT_TRUE(draw_list_has_colour(c.text));
        EXPECT_EQ(h.cursor(), ImGuiMouseCursor_Hand);
    }
}

// While the mouse button is held, the button stays dimmed even with the pointer off it. Releasing
// away from it gives no click, and the rest fill comes back.
TEST(CardsButton, HeldDownItStaysDimmedOffThePointer) {
    Harness h;
    OneButton button;
    h.frame([&] { button(); });
    h.move_mouse(button.last.rect.center());
    h.frame([&] { button(); });
    h.mouse_button(true);
    h.frame([&] { button(); });
    h.move_mouse({400, 400});
    h.frame([&] { button(); });
    EXPECT_EQ(h.find(Kind::Button, "Retry")->color, dimmed(button_colors(false, false).fill));
    h.mouse_button(false);
    // The release frame still draws the button, so the find below reads this frame.
    EXPECT_FALSE(h.frame([&] { button(); }).empty());
    EXPECT_FALSE(button.last.clicked()) << "released away from the button";
    EXPECT_EQ(h.find(Kind::Button, "Retry")->color, button_colors(false, false).fill);
}

// dark is read on each call, so the change shows in the very next frame.
TEST(CardsButton, ThemeSwitchShowsInTheNextFrame) {
    Harness h;
    OneButton button{nullptr, "Close", true, false};
    h.frame([&] { button(); });
    EXPECT_EQ(h.find(Kind::Button, "Close")->color, (Rgb{196, 214, 251}));
    button.dark = true;
    h.frame([&] { button(); });
    EXPECT_EQ(h.find(Kind::Button, "Close")->color, (Rgb{33, 40, 55}));
}

TEST(CardsButton, PointerClicks) {
    Harness h;
    OneButton button;
    h.frame([&] { button(); });
    const Rect r = button.last.rect;
    // A point one inside the far corner still hits; two points beyond the right or bottom edge
    // miss.
    EXPECT_TRUE(h.click(r.center(), button));
    EXPECT_TRUE(h.click({r.max.x - 1, r.max.y - 1}, button)) << "inside the corner";
    EXPECT_FALSE(h.click({r.max.x + 2, r.center().y}, button)) << "beside the button";
    EXPECT_FALSE(h.click({r.center().x, r.max.y + 2}, button)) << "below the button";
}

TEST(CardsButton, SpaceAndEnterClickTheFocusedButton) {
    for (ImGuiKey key : {ImGuiKey_Space, ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
        Harness h;
        OneButton button;
        h.frame([&] { button(); });
        // Without focus the key does nothing, and Tab only moves the focus. One more frame after
        // Tab lets the response report the focus.
        EXPECT_FALSE(h.press_key(key, button)) << "not focused yet";

        EXPECT_FALSE(h.press_key(ImGuiKey_Tab, button)) << "Tab focuses, it does not click";
        h.frame([&] { button(); });
        ASSERT_TRUE(button.last.input.focused);
        EXPECT_TRUE(h.press_key(key, button)) << "key " << key;
    }
}

TEST(CardsButton, TabFocusesAndKeyRepeatsClickAgain) {
    Harness h;
    OneButton button;
    h.frame([&] { button(); });
    h.press_key(ImGuiKey_Tab, [&] { return button(); });
    h.frame([&] { button(); });
    ASSERT_TRUE(button.last.input.focused) << "Tab reaches the button";
    EXPECT_FALSE(button.last.input.hovered) << "focus is not hover";
    EXPECT_EQ(h.find(Kind::Button, "Retry")->color, button_colors(false, false).fill);

    // Enter held down: the first frame clicks, then the key repeats do.
    int clicks = 0;
    // Enter stays down for 60 frames. More than one click shows that key repeats click as well,
    // not only the first press.
    h.key(ImGuiKey_Enter, true);
    for (int i = 0; i < 60; ++i) h.frame([&] { clicks += button() ? 1 : 0; });
    h.key(ImGuiKey_Enter, false);
    h.frame([&] { button(); });
    EXPECT_GT(clicks, 1);
}

TEST(CardsButton, DrawsNoFocusOutline) {
    Harness h;
    OneButton button;
    h.frame([&] { button(); });
    // Focusing the button must add no vertex, so the counts before and after Tab match.
    const int unfocused = vertex_count();
    h.press_key(ImGuiKey_Tab, button);
    h.frame([&] { button(); });
    ASSERT_TRUE(button.last.input.focused);
    EXPECT_EQ(vertex_count(), unfocused);
}

}  // namespace
}  // namespace ostrel::gui
