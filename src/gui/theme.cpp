#include "gui/theme.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "gui/fallback_glyphs.h"

namespace ostrel::gui {

namespace {

ImVec4 to_vec4(Rgb c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f); }

const ThemeColours kLight{
    .text = {0, 0, 0},
    .panel_fill = {255, 255, 255},
    .window_fill = {235, 236, 240},
    .extreme_bg = {223, 225, 229},
    .hyperlink = {103, 165, 224},
    .selection = {160, 189, 248},
    .error = {229, 87, 101},
    .noninteractive_fill = {255, 255, 255},
    .inactive_fill = {255, 255, 255},
    .inactive_weak_fill = {255, 255, 255},
    .hovered_fill = {255, 255, 255},
    .active_fill = {255, 255, 255},
    .open_fill = {255, 255, 255},
    .frame_stroke = {222, 222, 226},
    .strong_text = {0, 0, 0},
    .secondary_text = {108, 112, 126},
    .primary_fill = {196, 214, 251},
    .checked_fill = {101, 164, 227},
    .check_mark = {255, 255, 255},
    .text_on_selection = {0, 0, 0},
};

const ThemeColours kDark{
    .text = {206, 208, 214},
    .panel_fill = {25, 26, 28},
    .window_fill = {38, 40, 43},
    .extreme_bg = {57, 59, 64},
    .hyperlink = {52, 89, 163},
    .selection = {160, 189, 248},
    .error = {229, 87, 101},
    .noninteractive_fill = {25, 26, 28},
    .inactive_fill = {26, 27, 29},
    .inactive_weak_fill = {25, 26, 28},
    .hovered_fill = {26, 27, 29},
    .active_fill = {26, 27, 29},
    .open_fill = {26, 27, 29},
    .frame_stroke = {67, 69, 74},
    .strong_text = {255, 255, 255},
    .secondary_text = {119, 120, 123},
    .primary_fill = {33, 40, 55},
    .checked_fill = {101, 164, 227},
    .check_mark = {255, 255, 255},
    // The dark theme's text colour is nearly as light as the selection fill
    // (1.2:1); its panel fill stands out from it (9.2:1).
    .text_on_selection = {25, 26, 28},
};

// One entry of the atlas as apply_theme builds it. A proportional style is
// one ImGui font made of several merged entries: the embedded font's script
// parts, then ImGui's default font. ImGui keeps the glyphs a font already has
// and takes only the missing ones from each merged entry in turn, so every
// part adds its script and the default font serves as the last fallback.
struct FontEntry {
    std::string name;
    float size = 0;
    assets::Bytes ttf;  // a part of the embedded font; empty for ImGui's default font
    bool merge = false;  // merged into the font before it
    const ImWchar* glyph_ranges = nullptr;
};

// ImGui's glyph ranges of a font part: every character its character map
// has, as far as ImGui's characters reach, 0-terminated.
std::vector<ImWchar> glyph_ranges_of(assets::Bytes ttf) {
    std::vector<ImWchar> ranges;
    for (const assets::CodePointRange& range : assets::font_code_points(ttf)) {
        if (range.first > IM_UNICODE_CODEPOINT_MAX) break;
        ranges.push_back(static_cast<ImWchar>(range.first));
        ranges.push_back(static_cast<ImWchar>(std::min<std::uint32_t>(range.last, IM_UNICODE_CODEPOINT_MAX)));
    }
    ranges.push_back(0);
    return ranges;
}

// Atlas fonts in order: Body (also Button), Small, Heading, Monospace. Made
// once: ImGui reads the glyph ranges until the atlas is destroyed, and
// fonts_are_current compares against the list in every frame.
const std::vector<FontEntry>& font_entries() {
    static const std::vector<FontEntry> entries = [] {
        struct Part {
            std::string_view script;
            assets::Bytes ttf;
            std::vector<ImWchar> ranges;
        };
        static std::vector<Part> parts;
        for (const assets::FontPart& part : assets::ubuntu_variable_parts()) {
            if (!part.ttf.empty()) parts.push_back({part.script, part.ttf, glyph_ranges_of(part.ttf)});
        }
        std::vector<FontEntry> list;
        auto size_name = [](float size) { return std::to_string(static_cast<int>(size)); };
        for (float size : {12.0f, 11.0f, 16.0f}) {
            // A build that lacks the embedded font has the default font alone.
            if (parts.empty()) {
                list.push_back({"imgui-default " + size_name(size), size, {}, false, nullptr});
                continue;
            }
            for (const Part& part : parts) {
                const bool first = &part == &parts.front();
                list.push_back({"ubuntu-variable " + std::string(part.script) + " " + size_name(size), size, part.ttf,
                                !first, part.ranges.data()});
            }
            list.push_back({"imgui-default " + size_name(size) + " (fallback)", size, {}, true, nullptr});
        }
        list.push_back({"imgui-default 12 (monospace)", 12.0f, {}, false, nullptr});
        return list;
    }();
    return entries;
}

int font_index(TextStyle style) {
    switch (style) {
        case TextStyle::Body:
        case TextStyle::Button: return 0;
        case TextStyle::Small: return 1;
        case TextStyle::Heading: return 2;
        case TextStyle::Monospace: return 3;
    }
    return 0;
}

void build_fonts(ImFontAtlas& atlas) {
    if (fonts_are_current(atlas)) return;  // a change queued twice runs once
    atlas.Clear();
    for (const FontEntry& entry : font_entries()) {
        ImFontConfig config;
        std::snprintf(config.Name, sizeof config.Name, "%s", entry.name.c_str());
        config.SizePixels = entry.size;
        config.MergeMode = entry.merge;
        config.GlyphRanges = entry.glyph_ranges;  // null: the default font's own
        if (entry.ttf.empty()) {
            atlas.AddFontDefault(&config);
            continue;
        }
        std::uint8_t* data = const_cast<std::uint8_t*>(entry.ttf.data());
        config.FontDataOwnedByAtlas = false;
        config.FontNo = 0;
        atlas.AddFontFromMemoryTTF(data, static_cast<int>(entry.ttf.size()), entry.size, &config,
                                   entry.glyph_ranges);
        // ImGui takes a private copy of data it does not own. The font
        // already lies in the program's read-only data for the whole run
        // and ImGui only reads it, so point the entry back at it and give
        // the copy back at once.
        ImFontConfig& added = atlas.ConfigData.back();
        if (added.FontDataOwnedByAtlas && added.FontData != data) {
            IM_FREE(added.FontData);
            added.FontData = data;
            added.FontDataOwnedByAtlas = false;
        }
    }
}

}  // namespace

const ThemeColours& theme_colours(bool dark) { return dark ? kDark : kLight; }

float text_style_size(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return 11.0f;
        case TextStyle::Heading: return 16.0f;
        case TextStyle::Body:
        case TextStyle::Monospace:
        case TextStyle::Button: return 12.0f;
    }
    return 12.0f;
}

bool fonts_are_current(const ImFontAtlas& atlas) {
    const auto& entries = font_entries();
    if (atlas.ConfigData.Size != static_cast<int>(entries.size()) || atlas.Fonts.Size != 4) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ImFontConfig& have = atlas.ConfigData[static_cast<int>(i)];
        const FontEntry& want = entries[i];
        if (want.name != have.Name || have.SizePixels != want.size || have.MergeMode != want.merge) return false;
        if (!want.ttf.empty() && (have.FontData != want.ttf.data() || have.FontDataOwnedByAtlas)) return false;
    }
    return true;
}

ImFont* text_style_font(TextStyle style) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (fonts_are_current(atlas)) return atlas.Fonts[font_index(style)];
    return atlas.Fonts.Size > 0 ? atlas.Fonts[0] : nullptr;
}

bool style_is_dark() {
    const ImVec4& fill = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return 0.2126f * fill.x + 0.7152f * fill.y + 0.0722f * fill.z < 0.5f;
}

void apply_theme(FrameContext& ctx, bool dark) {
    const ThemeColours& c = theme_colours(dark);

    // Start from ImGui's own colours of the variant and replace the whole set,
    // so that whatever other code changed lasts only until the next call.
    ImGuiStyle base;
    if (dark) {
        ImGui::StyleColorsDark(&base);
    } else {
        ImGui::StyleColorsLight(&base);
    }
    ImVec4* colours = base.Colors;
    colours[ImGuiCol_Text] = to_vec4(c.text);
    // The central panel is an ImGui window that covers the display.
    colours[ImGuiCol_WindowBg] = to_vec4(c.panel_fill);
    // ImGui's pop-ups and menu bars are what the window fill is meant for.
    colours[ImGuiCol_PopupBg] = to_vec4(c.window_fill);
    colours[ImGuiCol_MenuBarBg] = to_vec4(c.window_fill);
    // ImGui has no single "strongest background"; the scrollbar track is
    // where it would show.
    colours[ImGuiCol_ScrollbarBg] = to_vec4(c.extreme_bg);
    // Selected text and selected selectable entries.
    colours[ImGuiCol_TextSelectedBg] = to_vec4(c.selection);
    colours[ImGuiCol_Header] = to_vec4(c.selection);
    // Boxed widgets (check boxes) per state: ImGui's frame background.
    colours[ImGuiCol_FrameBg] = to_vec4(c.inactive_fill);
    colours[ImGuiCol_FrameBgHovered] = to_vec4(c.hovered_fill);
    colours[ImGuiCol_FrameBgActive] = to_vec4(c.active_fill);
    // ImGui's own buttons at rest; hovered and pressed keep ImGui's colours.
    colours[ImGuiCol_Button] = to_vec4(c.inactive_weak_fill);
    // The outline of interactive widgets. ImGui draws it around every frame
    // (FrameBorderSize); separators have colours of their own and keep them.
    colours[ImGuiCol_Border] = to_vec4(c.frame_stroke);
    // Links, errors, the non-interactive and open fills and the cards' own
    // colours have no ImGui slot; their widgets read them from theme_colours().

    // ImGui is single-threaded: only the window thread touches the style.
    ImGuiStyle& style = ImGui::GetStyle();
    std::memcpy(style.Colors, base.Colors, sizeof style.Colors);
    style.FrameBorderSize = kFrameStrokeWidth;
    style.FrameRounding = kWidgetRounding;
    style.ItemSpacing = ImVec2(kItemSpacingX, kItemSpacingY);
    style.FramePadding.y = (kInteractHeight - text_style_size(TextStyle::Body)) * 0.5f;

    if (!fonts_are_current(*ImGui::GetIO().Fonts)) ctx.change_fonts(build_fonts);
    // Characters the atlas lacks are drawn from the fallback fonts' own
    // texture, which this frame registers with the window when it needs to.
    begin_fallback_frame(ctx);
}

}  // namespace ostrel::gui
