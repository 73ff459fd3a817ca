/*
 * Records what the application under test asks for: textures get increasing ids and are logged,
 * and font changes are counted and either queued while in_frame is set or applied at once.
 */
#include "fake_frame.h"

namespace ostrel::gui::test {

TextureHandle FakeFrame::load_texture(const std::string& name, const RgbaImage& image) {
    // Only a weak pointer is kept, so the test can see whether the caller still holds the texture.
    auto texture = std::make_shared<const Texture>(Texture{name, next_id++, image.width, image.height});
    textures.push_back(Made{name, image.width, image.height, texture});
    return texture;
}

void FakeFrame::change_fonts(std::function<void(ImFontAtlas&)> change) {
    ++font_changes_asked;
    if (in_frame) {
        pending_font_changes.push_back(std::move(change));
    } else {
        change(*ImGui::GetIO().Fonts);
    }
}

void FakeFrame::begin_frame() {
    repaints = 0;
    repaint_afters.clear();
}

}  // namespace ostrel::gui::test
