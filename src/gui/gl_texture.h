#pragma once
// OpenGL textures behind TextureHandle.

#include <memory>
#include <string>

#include "gui/window_shell.h"

namespace ostrel::gui::detail {

// Exists exactly as long as the window's OpenGL context. A texture whose
// last handle outlives the context has nothing left to free.
struct GlContextLife {};

// Uploads `image` into the current context; empty when the image is not a
// whole RGBA picture or the driver refuses it.
TextureHandle make_gl_texture(const std::string& name, const RgbaImage& image,
                              std::weak_ptr<GlContextLife> context);

}  // namespace ostrel::gui::detail
