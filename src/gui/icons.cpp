#include "gui/icons.h"

#include <array>
#include <utility>

#include "assets/assets.h"
#include "gui/png_image.h"

namespace ostrel::gui {

namespace {

constexpr std::array<const char*, kIconKindCount> kKindNames{"info", "download", "search", "close", "gear", "reload"};

// The groups of an IconSet in the order they are loaded.
struct GroupSpec {
    IconGroup IconSet::*group;
    bool dark;
    int size;
};
constexpr std::array<GroupSpec, 4> kGroups{{
    {&IconSet::light16, false, 16},
    {&IconSet::dark16, true, 16},
    {&IconSet::light24, false, 24},
    {&IconSet::dark24, true, 24},
}};

// Decodes `png` and registers it as `name`; empty when it does not decode or
// the window cannot make the texture. The reason is not kept.
TextureHandle register_png(FrameContext& ctx, const std::string& name, std::span<const std::uint8_t> png) {
    Result<RgbaImage> image = decode_png_rgba(png);
    if (!image) return nullptr;
    return ctx.load_texture(name, image.value());
}

}  // namespace

std::string icon_texture_name(IconKind kind, bool dark, int size) {
    return std::string("icon-") + kKindNames[static_cast<std::size_t>(kind)] + (dark ? "-dark-" : "-light-") +
           std::to_string(size);
}

ImageSource embedded_images() {
    return [](const std::string& name) -> std::span<const std::uint8_t> {
        if (name == logo_texture_name(false)) return assets::logo_png(false);
        if (name == logo_texture_name(true)) return assets::logo_png(true);
        return assets::icon_png(name);
    };
}

TextureHandle load_logo(FrameContext& ctx, bool dark, const ImageSource& images) {
    const std::string name = logo_texture_name(dark);
    return register_png(ctx, name, images(name));
}

std::optional<IconSet> load_icon_set(FrameContext& ctx, const ImageSource& images) {
    // Built in a local value: returning early drops the handles made so far,
    // which gives their textures back.
    IconSet set;
    for (const GroupSpec& spec : kGroups) {
        for (int k = 0; k < kIconKindCount; ++k) {
            const auto kind = static_cast<IconKind>(k);
            // The 24-pixel close icons are the 16-pixel images; the source
            // resolves that by name, so the texture keeps its own name.
            const std::string name = icon_texture_name(kind, spec.dark, spec.size);
            TextureHandle texture = register_png(ctx, name, images(name));
            if (!texture) return std::nullopt;
            (set.*spec.group).get(kind) = std::move(texture);
        }
    }
    return set;
}

}  // namespace ostrel::gui
