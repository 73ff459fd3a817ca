// The theme: colours of both variants mapped onto ImGui's style, the spacing
// the screens rely on, the fonts of the text styles built once, and the
// central panel the frame draws the card in.

#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "assets/assets.h"
#include "gui/cards/icon_text_button.h"
#include "gui/cards/style.h"
#include "gui/fallback_glyphs.h"
#include "gui/theme.h"
#include "test_app_harness.h"

namespace ostrel::gui::test {
namespace {

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

void expect_colour(ImGuiCol slot, const ImVec4& want) {
    const ImVec4& have = ImGui::GetStyle().Colors[slot];
    EXPECT_FLOAT_EQ(have.x, want.x) << ImGui::GetStyleColorName(slot);
    EXPECT_FLOAT_EQ(have.y, want.y) << ImGui::GetStyleColorName(slot);
    EXPECT_FLOAT_EQ(have.z, want.z) << ImGui::GetStyleColorName(slot);
    EXPECT_FLOAT_EQ(have.w, want.w) << ImGui::GetStyleColorName(slot);
}

class Theme : public AppTest {};

TEST_F(Theme, OverridesLandInTheirImGuiSlots) {
    struct Slot {
        ImGuiCol slot;
        ImVec4 light;
        ImVec4 dark;
    };
    const Slot slots[] = {
        {ImGuiCol_Text, rgb(0, 0, 0), rgb(206, 208, 214)},
        {ImGuiCol_WindowBg, rgb(255, 255, 255), rgb(25, 26, 28)},
        {ImGuiCol_PopupBg, rgb(235, 236, 240), rgb(38, 40, 43)},
        {ImGuiCol_MenuBarBg, rgb(235, 236, 240), rgb(38, 40, 43)},
        {ImGuiCol_ScrollbarBg, rgb(223, 225, 229), rgb(57, 59, 64)},
        {ImGuiCol_TextSelectedBg, rgb(160, 189, 248), rgb(160, 189, 248)},
        {ImGuiCol_Header, rgb(160, 189, 248), rgb(160, 189, 248)},
        {ImGuiCol_FrameBg, rgb(255, 255, 255), rgb(26, 27, 29)},
        {ImGuiCol_FrameBgHovered, rgb(255, 255, 255), rgb(26, 27, 29)},
        {ImGuiCol_FrameBgActive, rgb(255, 255, 255), rgb(26, 27, 29)},
        {ImGuiCol_Button, rgb(255, 255, 255), rgb(25, 26, 28)},
        {ImGuiCol_Border, rgb(222, 222, 226), rgb(67, 69, 74)},
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        apply_theme(ctx, dark);
        for (const Slot& s : slots) expect_colour(s.slot, dark ? s.dark : s.light);
        EXPECT_EQ(style_is_dark(), dark);

        // Everything else is ImGui's own colour for the variant.
        ImGuiStyle reference;
        dark ? ImGui::StyleColorsDark(&reference) : ImGui::StyleColorsLight(&reference);
        for (ImGuiCol untouched : {ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive, ImGuiCol_Separator,
                                   ImGuiCol_CheckMark, ImGuiCol_HeaderHovered, ImGuiCol_BorderShadow}) {
            expect_colour(untouched, reference.Colors[untouched]);
        }
    }
}

TEST_F(Theme, TheThemeColoursTableHoldsTheSlotlessEntries) {
    EXPECT_EQ(theme_colours(false).hyperlink, (Rgb{103, 165, 224}));
    EXPECT_EQ(theme_colours(true).hyperlink, (Rgb{52, 89, 163}));
    EXPECT_EQ(theme_colours(false).error, theme_colours(true).error);
    EXPECT_EQ(theme_colours(true).noninteractive_fill, (Rgb{25, 26, 28}));
    EXPECT_EQ(theme_colours(true).open_fill, (Rgb{26, 27, 29}));
}

// The colours the cards paint themselves live in the same table, so the
// cards and the style cannot drift apart.
TEST_F(Theme, TheCardsOwnColoursAreInTheThemeTable) {
    struct Case {
        const char* name;
        Rgb ThemeColours::* entry;
        Rgb light, dark;
    };
    const Case cases[] = {
        {"strong text", &ThemeColours::strong_text, {0, 0, 0}, {255, 255, 255}},
        {"secondary text", &ThemeColours::secondary_text, {108, 112, 126}, {119, 120, 123}},
        {"primary fill", &ThemeColours::primary_fill, {196, 214, 251}, {33, 40, 55}},
        {"checked fill", &ThemeColours::checked_fill, {101, 164, 227}, {101, 164, 227}},
        {"check mark", &ThemeColours::check_mark, {255, 255, 255}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(theme_colours(false).*c.entry, c.light) << c.name;
        EXPECT_EQ(theme_colours(true).*c.entry, c.dark) << c.name;
    }
    for (bool dark : {false, true}) {
        const ThemeColours& t = theme_colours(dark);
        const ButtonColors primary = button_colors(true, dark);
        const ButtonColors secondary = button_colors(false, dark);
        EXPECT_EQ(primary.fill, t.primary_fill);
        EXPECT_EQ(primary.frame, t.primary_fill);
        EXPECT_EQ(primary.text, t.strong_text);
        EXPECT_EQ(secondary.fill, t.inactive_fill);
        EXPECT_EQ(secondary.frame, t.frame_stroke);
        EXPECT_EQ(secondary.text, t.text);
    }
}

TEST_F(Theme, EachCallReplacesTheWholeColourSet) {
    apply_theme(ctx, false);
    ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered] = rgb(1, 2, 3);
    ImGui::GetStyle().Colors[ImGuiCol_Text] = rgb(1, 2, 3);
    apply_theme(ctx, false);
    ImGuiStyle reference;
    ImGui::StyleColorsLight(&reference);
    expect_colour(ImGuiCol_ButtonHovered, reference.Colors[ImGuiCol_ButtonHovered]);
    expect_colour(ImGuiCol_Text, rgb(0, 0, 0));
}

TEST_F(Theme, SpacingAndWidgetShapeMatchWhatTheScreensAreLaidOutFor) {
    apply_theme(ctx, true);
    float frame_height = 0;
    ImVec2 button{};
    imgui.frame(ctx, [&] {
        ImGui::Begin("probe");
        frame_height = ImGui::GetFrameHeight();
        ImGui::Button("Retry");
        button = ImGui::GetItemRectSize();
        ImGui::End();
    });
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(style.ItemSpacing.x, 8.0f);
    EXPECT_FLOAT_EQ(style.ItemSpacing.y, 3.0f);
    EXPECT_FLOAT_EQ(frame_height, 18.0f);
    EXPECT_FLOAT_EQ(button.y, 18.0f);
    EXPECT_FLOAT_EQ(style.FrameRounding, 5.0f);
    EXPECT_FLOAT_EQ(style.FrameBorderSize, 1.0f);
    // Windows keep ImGui's own shape.
    EXPECT_FLOAT_EQ(style.WindowRounding, ImGuiStyle().WindowRounding);
}

TEST_F(Theme, TextStylesHaveTheirSizesAndTheEmbeddedFontComesFirst) {
    apply_theme(ctx, false);
    imgui.frame(ctx, [] {});
    struct Case {
        TextStyle style;
        float size;
    };
    for (const Case& c : {Case{TextStyle::Small, 11}, Case{TextStyle::Body, 12}, Case{TextStyle::Monospace, 12},
                          Case{TextStyle::Button, 12}, Case{TextStyle::Heading, 16}}) {
        SCOPED_TRACE(static_cast<int>(c.style));
        EXPECT_FLOAT_EQ(text_style_size(c.style), c.size);
        ImFont* font = text_style_font(c.style);
        ASSERT_NE(font, nullptr);
        EXPECT_FLOAT_EQ(font->FontSize, c.size);
    }
    EXPECT_EQ(text_style_font(TextStyle::Button), text_style_font(TextStyle::Body));
    EXPECT_EQ(text_style_font(TextStyle::Body), ImGui::GetIO().Fonts->Fonts[0]);  // ImGui's default font

    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const auto ttf = assets::ubuntu_variable_parts()[0].ttf;
    ASSERT_FALSE(ttf.empty());
    // Referenced in place, not copied.
    EXPECT_EQ(atlas.ConfigData[0].FontData, ttf.data());
    EXPECT_FALSE(atlas.ConfigData[0].FontDataOwnedByAtlas);
    EXPECT_EQ(atlas.ConfigData[0].FontNo, 0);
    EXPECT_FLOAT_EQ(atlas.ConfigData[0].GlyphOffset.y, 0.0f);

    // The proportional styles draw the embedded font (proportional: 'i' is
    // narrower than 'W'); Monospace draws ImGui's fixed-width default font.
    for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Heading}) {
        ImFont* font = text_style_font(style);
        EXPECT_LT(font->FindGlyphNoFallback('i')->AdvanceX, font->FindGlyphNoFallback('W')->AdvanceX);
    }
    ImFont* mono = text_style_font(TextStyle::Monospace);
    EXPECT_FLOAT_EQ(mono->FindGlyphNoFallback('i')->AdvanceX, mono->FindGlyphNoFallback('W')->AdvanceX);
}

TEST_F(Theme, CharactersTheEmbeddedFontLacksComeFromTheDefaultFont) {
    // Build the embedded font alone to learn what it lacks.
    ImFontAtlas alone;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    const auto ttf = assets::ubuntu_variable_parts()[0].ttf;
    ImFont* embedded = alone.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ttf.data()), static_cast<int>(ttf.size()),
                                                  12.0f, &config);
    alone.Build();

    apply_theme(ctx, false);
    imgui.frame(ctx, [] {});
    ImFont* body = text_style_font(TextStyle::Body);
    ImFont* heading = text_style_font(TextStyle::Heading);
    for (ImWchar c = 0x20; c <= 0xFF; ++c) {
        if (c >= 0x7F && c < 0xA0) continue;  // control characters
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_NE(body->FindGlyphNoFallback(c), nullptr);
        EXPECT_NE(heading->FindGlyphNoFallback(c), nullptr);
        if (embedded->FindGlyphNoFallback(c) != nullptr) {
            EXPECT_FLOAT_EQ(body->FindGlyphNoFallback(c)->AdvanceX, embedded->FindGlyphNoFallback(c)->AdvanceX);
        }
    }
    // Ellipsis and middle dot, which the screens use.
    EXPECT_NE(body->FindGlyphNoFallback(0x2026), nullptr);
    EXPECT_NE(body->FindGlyphNoFallback(0x00B7), nullptr);
}

// The characters of each script the embedded font covers, among them a
// data folder path that once showed as "?ód?-?-?": every one has a glyph of its
// own in every proportional style instead of the fallback mark.
TEST_F(Theme, TextInEveryScriptOfTheEmbeddedFontIsDrawnWithItsOwnGlyphs) {
    struct Case {
        const char* script;
        const char* text;
    };
    const Case cases[] = {
        {"a path in several scripts", "Łódź € Данные Ωμέγα"},
        {"Latin Extended", "Ąę Żółć Şş Ţţ Ğğ Ő ẞ Ơư Ẁ ₴"},
        {"Cyrillic", "Ошибка ЁЙЩЪЮЯ ёйщъюя Ґґ №"},
        {"Cyrillic Extended", "Ѣѣ Ѳѳ Ѵѵ ҚқҢңҮүӘәӨө"},
        {"Greek", "ΑΒΓΔ άέήίόύώ ς ΐ"},
        {"Greek Extended", "ἀἁἂ ᾶ ῥ ὦ ᾯ"},
    };
    apply_theme(ctx, false);
    imgui.frame(ctx, [&] {
        ImGui::Begin("text");
        for (const Case& c : cases) ImGui::TextUnformatted(c.text);
        ImGui::End();
    });
    for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Button, TextStyle::Heading}) {
        ImFont* font = text_style_font(style);
        ASSERT_NE(font, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script);
            for (const char* p = c.text; *p != '\0';) {
                unsigned int code_point = 0;
                p += ImTextCharFromUtf8(&code_point, p, nullptr);
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(code_point)), nullptr)
                    << "U+" << std::hex << code_point << " in style " << static_cast<int>(style);
            }
        }
    }
    // Every part of the embedded font is referenced in place, not copied.
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    for (const assets::FontPart& part : assets::ubuntu_variable_parts()) {
        SCOPED_TRACE(std::string(part.script));
        int uses = 0;
        for (const ImFontConfig& config : atlas.ConfigData) {
            if (config.FontData != part.ttf.data()) continue;
            ++uses;
            EXPECT_FALSE(config.FontDataOwnedByAtlas);
        }
        EXPECT_EQ(uses, 3) << "one entry for each of the three sizes";
    }
}

// The quads of the last frame that show the atlas glyph `font` draws `c`
// with.
int atlas_quads_of(const ImFont* font, ImWchar c) {
    const ImFontGlyph* glyph = font->FindGlyph(c);
    int quads = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        const ImDrawVert* v = list.VtxBuffer.Data;
        for (int i = 0; i + 3 < list.VtxBuffer.Size; ++i) {
            if (v[i].uv.x == glyph->U0 && v[i].uv.y == glyph->V0 && v[i + 1].uv.x == glyph->U1 &&
                v[i + 1].uv.y == glyph->V0 && v[i + 2].uv.x == glyph->U1 && v[i + 2].uv.y == glyph->V1 &&
                v[i + 3].uv.x == glyph->U0 && v[i + 3].uv.y == glyph->V1)
                ++quads;
        }
    }
    return quads;
}

// What the last frame drew: quads that show the atlas glyph of a font's
// fallback mark "?", and quads drawn from the fallback glyphs' texture.
struct DrawnGlyphs {
    int question_marks = 0;
    int from_sheet = 0;
};

DrawnGlyphs drawn_glyphs(const ImFont* font, ImTextureID sheet) {
    DrawnGlyphs drawn;
    drawn.question_marks = atlas_quads_of(font, '?');
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
            if (sheet != nullptr && cmd.TextureId == sheet) drawn.from_sheet += static_cast<int>(cmd.ElemCount / 6);
        }
    }
    return drawn;
}

constexpr TextStyle kAllStyles[] = {TextStyle::Small, TextStyle::Body, TextStyle::Monospace, TextStyle::Button,
                                    TextStyle::Heading};

class FallbackFonts : public AppTest {
public:
    FallbackFonts() {
        // ImGui shows a new window from its second frame on.
        draw("", TextStyle::Body);
    }

    // One frame that draws `text` on a line of its own in `style`.
    void draw(std::string_view text, TextStyle style) {
        apply_theme(ctx, false);
        imgui.frame(ctx, [&] {
            ImGui::Begin("text");
            paint_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), text, style, Rgb{0, 0, 0});
            ImGui::End();
        });
    }

    // The fallback glyphs' texture as last registered, if it still lives.
    TextureHandle sheet() const {
        for (auto made = ctx.textures.rbegin(); made != ctx.textures.rend(); ++made) {
            if (made->name == kFallbackGlyphTexture) return made->texture.lock();
        }
        return nullptr;
    }
    int sheets_made() const {
        return static_cast<int>(std::count_if(ctx.textures.begin(), ctx.textures.end(),
                                              [](const FakeFrame::Made& m) { return m.name == kFallbackGlyphTexture; }));
    }
};

// Vietnamese, arrows, mathematical operators, a tick and an emoji beside the
// scripts of the window font: no character of it is drawn as "?", in any
// text style, and the ones the atlas lacks come from the fallback glyphs.
TEST_F(FallbackFonts, EveryCharacterOfAManyScriptTextHasAGlyphInEveryStyle) {
    const std::string text = "Łódź € Данные Ωμέγα Tiếng Việt ← → ≤ ≥ ≠ ✓ 😀";
    for (TextStyle style : kAllStyles) {
        SCOPED_TRACE(static_cast<int>(style));
        draw(text, style);
        const TextureHandle texture = sheet();
        ASSERT_NE(texture, nullptr);
        const DrawnGlyphs drawn = drawn_glyphs(text_style_font(style), texture->imgui_id());
        EXPECT_EQ(drawn.question_marks, 0);
        // ế ệ ← → ≤ ≥ ≠ ✓ 😀 at least; the monospace style lacks the
        // window font's letters too.
        EXPECT_GE(drawn.from_sheet, 9);
        // Each of them takes room of its own on the line.
        for (const char* one : {"ế", "←", "≠", "✓", "😀"}) {
            EXPECT_GT(text_size(one, style).x, 0.5f * text_style_size(style)) << one;
        }
    }
}

TEST_F(FallbackFonts, ACharacterNoFontHasIsStillDrawnAsAQuestionMark) {
    // A CJK ideograph and a private-use character beyond the 16-bit range.
    const std::string nowhere = "中\xF4\x8F\xBF\xBD";
    for (TextStyle style : kAllStyles) {
        SCOPED_TRACE(static_cast<int>(style));
        for (int frame_no = 0; frame_no < 3; ++frame_no) {
            draw("a" + nowhere + "→b", style);
            const TextureHandle texture = sheet();
            const DrawnGlyphs drawn = drawn_glyphs(text_style_font(style), texture ? texture->imgui_id() : nullptr);
            EXPECT_EQ(drawn.question_marks, 2);
            EXPECT_GE(drawn.from_sheet, 1) << "the arrow";
        }
        EXPECT_FLOAT_EQ(text_size(nowhere, style).x, text_size("??", style).x);
    }
    // Looking for them again registers nothing new.
    const int made = sheets_made();
    draw(nowhere, TextStyle::Body);
    EXPECT_EQ(sheets_made(), made);
}

TEST_F(FallbackFonts, TheGlyphTextureIsRegisteredOnlyWhenATextBringsNewGlyphs) {
    EXPECT_EQ(sheets_made(), 0) << "nothing at start-up";
    for (int i = 0; i < 3; ++i) draw("Plain text, all in the atlas: Łódź Ωμέγα", TextStyle::Body);
    EXPECT_EQ(sheets_made(), 0);

    for (int i = 0; i < 3; ++i) draw("Next → done", TextStyle::Body);
    EXPECT_EQ(sheets_made(), 1);
    std::weak_ptr<const Texture> first = sheet();

    // A new glyph makes a new texture in the frame that draws it; the one it
    // replaces lives until the next frame begins, since the frame drew with it.
    apply_theme(ctx, false);
    imgui.frame(ctx, [&] {
        ImGui::Begin("text");
        ImDrawList* list = ImGui::GetWindowDrawList();
        paint_text(list, ImGui::GetCursorScreenPos(), "Next → done", TextStyle::Body, Rgb{0, 0, 0});
        paint_text(list, ImGui::GetCursorScreenPos(), "Tiếng Việt", TextStyle::Body, Rgb{0, 0, 0});
        ImGui::End();
    });
    EXPECT_EQ(sheets_made(), 2);
    EXPECT_FALSE(first.expired());
    draw("Tiếng Việt", TextStyle::Body);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(sheets_made(), 2);
}

// ImGui's own decoder takes a broken sequence's lead byte for the whole
// sequence it announces, and with it the characters that follow. A job's
// text is shown with one U+FFFD for each broken sequence and every
// character after it.
TEST_F(FallbackFonts, ABrokenSequenceInAJobsTextCostsNoCharacterAfterIt) {
    app->draw_card = {};  // the real screens
    send(msg::Error{"\xE2\x82" "A \xF0\x9F\x98" "B \xC3" "Q"});
    frame();
    frame();  // the central panel shows from its second frame on
    EXPECT_EQ(describe(app->state), "Error(\uFFFDA \uFFFDB \uFFFDQ)");
    const ImFont* body = text_style_font(TextStyle::Body);
    for (ImWchar c : {'A', 'B', 'Q'}) EXPECT_EQ(atlas_quads_of(body, c), 1) << static_cast<char>(c);
}

TEST_F(Theme, FontsAreBuiltOnceAndNotRebuiltWhenNothingChanged) {
    apply_theme(ctx, false);
    imgui.frame(ctx, [] {});
    const int asked = ctx.font_changes_asked;
    const int builds = imgui.atlas_builds;
    ImFont* body = text_style_font(TextStyle::Body);
    for (int i = 0; i < 3; ++i) {
        send(msg::Checking{});
        frame();
        apply_theme(ctx, i % 2 == 0);
    }
    EXPECT_EQ(ctx.font_changes_asked, asked);
    EXPECT_EQ(imgui.atlas_builds, builds);
    EXPECT_EQ(text_style_font(TextStyle::Body), body);
}

TEST_F(Theme, AFontChangeAskedForInsideAFrameTakesEffectFromTheNextOne) {
    ImGui::GetIO().Fonts->Clear();
    imgui.frame(ctx, [] {});  // ImGui's plain default font
    ASSERT_FALSE(fonts_are_current(*ImGui::GetIO().Fonts));
    frame();
    EXPECT_EQ(ctx.font_changes_asked, 1);
    EXPECT_FALSE(fonts_are_current(*ImGui::GetIO().Fonts));  // not during the frame
    frame();
    EXPECT_TRUE(fonts_are_current(*ImGui::GetIO().Fonts));
    EXPECT_EQ(ctx.font_changes_asked, 1);
    // A change queued twice before it runs builds once.
    ImGui::GetIO().Fonts->Clear();
    imgui.frame(ctx, [] {});
    const int builds = imgui.atlas_builds;
    frame();
    frame();  // the queued change runs before this one
    frame();
    EXPECT_EQ(imgui.atlas_builds, builds + 1);
}

TEST_F(Theme, TheFrameFollowsTheSystemThemeAndTheMockupChoice) {
    struct Case {
        bool mockup;
        MockupTheme override_choice;
        platform::SystemTheme system;
        bool dark;
    };
    using T = platform::SystemTheme;
    const Case cases[] = {
        {false, MockupTheme::System, T::dark, true},
        {false, MockupTheme::System, T::light, false},
        {false, MockupTheme::System, T::unknown, false},
        {false, MockupTheme::Dark, T::light, false},  // the normal mode ignores the mock-up choice
        {true, MockupTheme::System, T::dark, true},
        {true, MockupTheme::System, T::unknown, false},
        {true, MockupTheme::Light, T::dark, false},
        {true, MockupTheme::Dark, T::light, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mockup " << c.mockup << " choice " << static_cast<int>(c.override_choice) << " system "
                                        << int(c.system));
        make_app({}, false, c.mockup);
        app->theme_override = c.override_choice;
        ctx.theme = c.system;
        card_dark.clear();
        frame();
        ASSERT_EQ(card_dark.size(), 1u);
        EXPECT_EQ(card_dark[0], c.dark);
        EXPECT_EQ(style_is_dark(), c.dark);
        // A theme switch shows in the very next frame.
        ctx.theme = c.system == T::dark ? T::light : T::dark;
        frame();
        if (!c.mockup || c.override_choice == MockupTheme::System) {
            EXPECT_NE(card_dark[1], c.dark);
        }
    }
}

TEST_F(Theme, TheCentralPanelFillsTheWindowWithAnEightPointMargin) {
    ImVec2 cursor{}, avail{}, window_pos{}, window_size{};
    float border = -1;
    app->draw_card = [&](LauncherApp&, FrameContext&, const AppState&, bool) {
        cursor = ImGui::GetCursorScreenPos();
        avail = ImGui::GetContentRegionAvail();
        window_pos = ImGui::GetWindowPos();
        window_size = ImGui::GetWindowSize();
        border = ImGui::GetCurrentWindow()->WindowBorderSize;
        return UiAction::None;
    };
    frame();
    EXPECT_FLOAT_EQ(window_pos.x, 0);
    EXPECT_FLOAT_EQ(window_pos.y, 0);
    EXPECT_FLOAT_EQ(window_size.x, 520);
    EXPECT_FLOAT_EQ(window_size.y, 420);
    EXPECT_FLOAT_EQ(cursor.x, 8);
    EXPECT_FLOAT_EQ(cursor.y, 8);
    EXPECT_FLOAT_EQ(avail.x, 504);
    EXPECT_FLOAT_EQ(avail.y, 404);
    EXPECT_FLOAT_EQ(border, 0);
}

}  // namespace
}  // namespace ostrel::gui::test
