#pragma once
// The window's embedded pictures as textures: the two logos and the icon
// set. They are decoded and registered once, when the window starts, and
// live as long as the application object.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "gui/window_shell.h"

namespace ostrel::gui {

// Names one icon of an IconGroup.
enum class IconKind : std::uint8_t { Info = 0, Download = 1, Search = 2, Close = 3, Gear = 4, Reload = 5 };
inline constexpr int kIconKindCount = 6;

// The six icons of one theme and size.
struct IconGroup {
    TextureHandle info;
    TextureHandle download;
    TextureHandle search;
    TextureHandle close;
    TextureHandle gear;
    TextureHandle reload;

    // Inline, so that the screens can pick icons without linking the loader.
    const TextureHandle& get(IconKind kind) const {
        switch (kind) {
            case IconKind::Info: return info;
            case IconKind::Download: return download;
            case IconKind::Search: return search;
            case IconKind::Close: return close;
            case IconKind::Gear: return gear;
            case IconKind::Reload: return reload;
        }
        return info;
    }
    TextureHandle& get(IconKind kind) { return const_cast<TextureHandle&>(std::as_const(*this).get(kind)); }
};

// All 24 icon textures. A window has either all of them or none.
struct IconSet {
    IconGroup light16;  // drawn 16 by 16 points: buttons, the progress row
    IconGroup dark16;
    IconGroup light24;  // drawn 24 by 24 points: the update card's rows
    IconGroup dark24;

    const IconGroup& small(bool dark) const { return dark ? dark16 : light16; }
    const IconGroup& large(bool dark) const { return dark ? dark24 : light24; }
};

// Texture names as "icon-<kind>-<theme>-<size>", e.g. "icon-gear-dark-24".
std::string icon_texture_name(IconKind kind, bool dark, int size);

// The PNG bytes behind each texture, by texture name ("ostrel-logo-dark",
// "icon-close-light-24", ...). The program's own images by default; tests
// hand in broken ones.
using ImageSource = std::function<std::span<const std::uint8_t>(const std::string& texture_name)>;
ImageSource embedded_images();

inline const char* logo_texture_name(bool dark) { return dark ? "ostrel-logo-dark" : "ostrel-logo-light"; }

// Registers the logo of the theme under logo_texture_name(dark); empty when
// its image does not decode.
TextureHandle load_logo(FrameContext& ctx, bool dark, const ImageSource& images = embedded_images());

// Registers the 24 textures in the order light16, dark16, light24, dark24,
// each group in IconKind order. The first image that fails ends the attempt:
// the textures made so far are released again and the result is empty.
std::optional<IconSet> load_icon_set(FrameContext& ctx, const ImageSource& images = embedded_images());

}  // namespace ostrel::gui
