#include "gui/fallback_glyphs.h"

#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "assets/assets.h"
#include "util/utf8.h"

namespace ostrel::gui {
namespace {

// --- the fonts ------------------------------------------------------------------

// Every embedded font, in the order a missing character is looked up: the
// window font's script parts (which the monospace style lacks), then the
// fallback fonts.
const std::vector<stbtt_fontinfo>& faces() {
    static const std::vector<stbtt_fontinfo> list = [] {
        std::vector<assets::Bytes> files;
        for (const assets::FontPart& part : assets::ubuntu_variable_parts()) files.push_back(part.ttf);
        for (const assets::FallbackFont& font : assets::fallback_fonts()) files.push_back(font.ttf);
        std::vector<stbtt_fontinfo> fonts;
        for (assets::Bytes ttf : files) {
            if (ttf.empty()) continue;
            // The rasteriser only reads the font; it lies in the program's
            // read-only data for the whole run.
            auto* data = const_cast<unsigned char*>(ttf.data());
            stbtt_fontinfo info;
            if (stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)) != 0) fonts.push_back(info);
        }
        return fonts;
    }();
    return list;
}

// --- the sheet ------------------------------------------------------------------

struct Glyph {
    bool found = false;  // false: no font has the character, or the sheet is full
    int x0 = 0;          // the bitmap's box: from the pen position and the baseline
    int y0 = 0;
    int width = 0;
    int height = 0;
    int sheet_x = 0;  // where the bitmap lies on the sheet
    int sheet_y = 0;
    float advance = 0;
};

constexpr int kSheetWidth = 512;
constexpr int kFirstSheetHeight = 64;
constexpr int kMaxSheetHeight = 4096;
// Blank pixels around each glyph, so that no filtering reaches a neighbour.
constexpr int kGap = 1;

}  // namespace

// The fallback glyphs of one ImGui context: their bitmaps, where each lies,
// and the texture the window holds them in.
class GlyphSheet {
public:
    FrameContext* ctx = nullptr;  // of the current frame

    const Glyph& glyph(float size, char32_t code_point) {
        const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(std::lround(size * 64.0f))} << 32) |
                                  code_point;
        auto [at, added] = glyphs_.try_emplace(key);
        if (added) at->second = rasterise(size, code_point);
        return at->second;
    }

    // The texture with every glyph rasterised so far; registered anew when
    // glyphs came since. Empty when the window cannot make it.
    const TextureHandle& texture() {
        if (changed_ && ctx) {
            RgbaImage image{kSheetWidth, height_, {}};
            image.pixels.resize(alpha_.size() * 4);
            for (std::size_t i = 0; i < alpha_.size(); ++i) {
                image.pixels[4 * i + 0] = 255;
                image.pixels[4 * i + 1] = 255;
                image.pixels[4 * i + 2] = 255;
                image.pixels[4 * i + 3] = alpha_[i];
            }
            // What this frame drew so far refers to the texture it replaces,
            // which therefore lives until the frame has been shown.
            if (texture_) retired_.push_back(std::move(texture_));
            texture_ = ctx->load_texture(kFallbackGlyphTexture, image);
            changed_ = false;
        }
        return texture_;
    }
    int height() const { return height_; }

    void begin_frame(FrameContext& frame) {
        ctx = &frame;
        retired_.clear();
    }

private:
    Glyph rasterise(float size, char32_t code_point) {
        Glyph glyph;
        for (const stbtt_fontinfo& face : faces()) {
            const int index = stbtt_FindGlyphIndex(&face, static_cast<int>(code_point));
            if (index == 0) continue;
            // As ImGui scales each font of the atlas: its ascent to descent
            // is the size in pixels.
            const float scale = stbtt_ScaleForPixelHeight(&face, size);
            int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            stbtt_GetGlyphHMetrics(&face, index, &advance, &bearing);
            stbtt_GetGlyphBitmapBox(&face, index, scale, scale, &x0, &y0, &x1, &y1);
            glyph = Glyph{true, x0, y0, x1 - x0, y1 - y0, 0, 0, static_cast<float>(advance) * scale};
            if (glyph.width > 0 && glyph.height > 0) {
                if (!place(glyph)) return Glyph{};
                unsigned char* at = alpha_.data() + static_cast<std::size_t>(glyph.sheet_y) * kSheetWidth + glyph.sheet_x;
                stbtt_MakeGlyphBitmap(&face, at, glyph.width, glyph.height, kSheetWidth, scale, scale, index);
                changed_ = true;
            }
            return glyph;
        }
        return glyph;
    }

    // Finds room for the glyph's bitmap, row after row; the sheet grows
    // downwards, so what is placed keeps its place.
    bool place(Glyph& glyph) {
        if (glyph.width + 2 * kGap > kSheetWidth) return false;
        if (row_x_ + glyph.width + kGap > kSheetWidth) {
            row_y_ += row_height_ + kGap;
            row_x_ = kGap;
            row_height_ = 0;
        }
        while (row_y_ + glyph.height + kGap > height_) {
            const int grown = height_ == 0 ? kFirstSheetHeight : height_ * 2;
            if (grown > kMaxSheetHeight) return false;
            height_ = grown;
            alpha_.resize(static_cast<std::size_t>(kSheetWidth) * static_cast<std::size_t>(height_), 0);
        }
        glyph.sheet_x = row_x_;
        glyph.sheet_y = row_y_;
        row_x_ += glyph.width + kGap;
        row_height_ = std::max(row_height_, glyph.height);
        return true;
    }

    std::unordered_map<std::uint64_t, Glyph> glyphs_;
    std::vector<unsigned char> alpha_;  // kSheetWidth by height_ coverage values
    int height_ = 0;
    int row_x_ = kGap, row_y_ = kGap, row_height_ = 0;
    bool changed_ = false;
    TextureHandle texture_;
    std::vector<TextureHandle> retired_;
};

namespace {

// One sheet per ImGui context, dropped with the context.
std::unordered_map<ImGuiContext*, std::unique_ptr<GlyphSheet>>& sheets() {
    static std::unordered_map<ImGuiContext*, std::unique_ptr<GlyphSheet>> all;
    return all;
}

GlyphSheet* current_sheet() {
    auto found = sheets().find(ImGui::GetCurrentContext());
    return found == sheets().end() ? nullptr : found->second.get();
}

GlyphSheet& make_current_sheet() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    auto [at, added] = sheets().try_emplace(context);
    if (added) {
        at->second = std::make_unique<GlyphSheet>();
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = [](ImGuiContext* gone, ImGuiContextHook*) { sheets().erase(gone); };
        ImGui::AddContextHook(context, &hook);
    }
    return *at->second;
}

// --- laying out a line ------------------------------------------------------------

// How one character is drawn: by the atlas font (glyph null) or from the
// sheet.
struct DrawnChar {
    std::size_t length;  // in bytes
    const Glyph* glyph;
    float advance;
};

DrawnChar drawn_char(const ImFont* font, float size, float scale, GlyphSheet* sheet, std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        // ImGui skips a carriage return.
        return {1, nullptr, lead == '\r' ? 0.0f : font->GetCharAdvance(static_cast<ImWchar>(lead)) * scale};
    }
    const Utf8Char decoded = decode_utf8(text);
    const char32_t c = decoded.code_point;
    // ImGui's characters are 16 bits wide; it draws one beyond them as U+FFFD.
    const bool in_atlas_range = c <= IM_UNICODE_CODEPOINT_MAX;
    const auto atlas_char = static_cast<ImWchar>(in_atlas_range ? c : IM_UNICODE_CODEPOINT_INVALID);
    if (sheet && !(in_atlas_range && font->FindGlyphNoFallback(atlas_char) != nullptr)) {
        const Glyph& glyph = sheet->glyph(size, c);
        if (glyph.found) return {decoded.length, &glyph, glyph.advance};
    }
    return {decoded.length, nullptr, font->GetCharAdvance(atlas_char) * scale};  // the font's "?" if it lacks it
}

// A stretch of the line: characters the atlas font draws (glyph null), or
// one character from the sheet.
struct Piece {
    std::string_view text;
    const Glyph* glyph;
    float width;
};

// The line cut into pieces; one piece when the atlas font has every
// character (or there is no sheet), which is nearly always.
std::vector<Piece> pieces_of(const ImFont* font, float size, GlyphSheet* sheet, std::string_view text) {
    const float scale = size / font->FontSize;
    std::vector<Piece> pieces;
    std::size_t run = 0;  // where the atlas font's stretch began
    float run_width = 0.0f;
    for (std::size_t at = 0; at < text.size();) {
        const DrawnChar c = drawn_char(font, size, scale, sheet, text.substr(at));
        if (c.glyph) {
            if (at != run) pieces.push_back({text.substr(run, at - run), nullptr, run_width});
            pieces.push_back({text.substr(at, c.length), c.glyph, c.advance});
            run = at + c.length;
            run_width = 0.0f;
        } else {
            run_width += c.advance;
        }
        at += c.length;
    }
    if (run != text.size() || pieces.empty()) pieces.push_back({text.substr(run), nullptr, run_width});
    return pieces;
}

}  // namespace

void begin_fallback_frame(FrameContext& ctx) { make_current_sheet().begin_frame(ctx); }

TextAdvances::TextAdvances(const ImFont* font, float size)
    : font_(font), size_(size), scale_(size / font->FontSize), sheet_(current_sheet()) {}

TextAdvances::Char TextAdvances::first(std::string_view text) const {
    const DrawnChar c = drawn_char(font_, size_, scale_, sheet_, text);
    return {c.length, c.advance};
}

float TextAdvances::width(std::string_view text) const {
    float width = 0.0f;
    for (std::size_t at = 0; at < text.size();) {
        const DrawnChar c = drawn_char(font_, size_, scale_, sheet_, text.substr(at));
        width += c.advance;
        at += c.length;
    }
    return width;
}

void draw_text(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text) {
    GlyphSheet* sheet = current_sheet();
    const std::vector<Piece> pieces = pieces_of(font, size, sheet, text);
    if (pieces.size() == 1 && !pieces.front().glyph) {
        draw->AddText(font, size, pos, colour, text.data(), text.data() + text.size());
        return;
    }
    const TextureHandle& texture = sheet->texture();
    // The atlas font puts its glyphs below the line's top by its ascent,
    // rounded; the fallback glyphs sit on the same baseline.
    const float scale = size / font->FontSize;
    const float baseline = std::floor(pos.y) + std::round(std::round(font->Ascent) * scale);
    float x = std::floor(pos.x);
    bool on_sheet = false;  // the sheet's texture is pushed
    for (const Piece& piece : pieces) {
        const Glyph* g = piece.glyph;
        const bool drawn = g && g->width > 0 && g->height > 0;
        if (!g || (drawn && !texture)) {
            // Without a texture the atlas font draws what it can.
            if (on_sheet) draw->PopTextureID();
            on_sheet = false;
            draw->AddText(font, size, {x, pos.y}, colour, piece.text.data(), piece.text.data() + piece.text.size());
        } else if (drawn) {
            if (!on_sheet) draw->PushTextureID(texture->imgui_id());
            on_sheet = true;
            const ImVec2 a{std::round(x) + static_cast<float>(g->x0), baseline + static_cast<float>(g->y0)};
            const ImVec2 b{a.x + static_cast<float>(g->width), a.y + static_cast<float>(g->height)};
            const float w = static_cast<float>(texture->width), h = static_cast<float>(texture->height);
            const ImVec2 uv_a{static_cast<float>(g->sheet_x) / w, static_cast<float>(g->sheet_y) / h};
            const ImVec2 uv_b{static_cast<float>(g->sheet_x + g->width) / w,
                              static_cast<float>(g->sheet_y + g->height) / h};
            draw->PrimReserve(6, 4);
            draw->PrimRectUV(a, b, uv_a, uv_b, colour);
        }
        x += piece.width;
    }
    if (on_sheet) draw->PopTextureID();
}

}  // namespace ostrel::gui
