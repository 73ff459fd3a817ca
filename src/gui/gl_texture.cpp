/*
 * Uploads an RGBA image as a linear-filtered, edge-clamped OpenGL texture and returns a handle
 * whose deleter frees the texture only while the weak pointer shows the window's context alive.
 */
#include "gui/gl_texture.h"

#include <GL/gl.h>

namespace ostrel::gui::detail {

TextureHandle make_gl_texture(const std::string& name, const RgbaImage& image,
                              std::weak_ptr<GlContextLife> context) {
    if (image.width <= 0 || image.height <= 0) return nullptr;
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return nullptr;
    if (context.expired()) return nullptr;

    // Drains earlier errors so that the check after the upload sees only this upload's.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    // Restored after the upload, so the texture other code had bound stays bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Each RGBA pixel is 4 bytes, so every row is 4-aligned whatever the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    bool failed = glGetError() != GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (failed || id == 0) {
        if (id != 0) glDeleteTextures(1, &id);
        return nullptr;
    }

    auto* texture = new Texture{name, id, image.width, image.height};
    return TextureHandle(texture, [context = std::move(context)](const Texture* t) {
        // Once the context is gone its textures went with it; only the object is freed.
        if (!context.expired()) {
            auto gl_name = static_cast<GLuint>(t->id);
            glDeleteTextures(1, &gl_name);
        }
        delete t;
    });
}

}  // namespace ostrel::gui::detail
