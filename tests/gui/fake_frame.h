#pragma once
// A FrameContext without a window: it records what the frame asks of the
// window (repaints, closes, textures, font changes) and reads a clock and a
// system theme that the test sets.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/window_shell.h"
#include "support/counting_repaint.h"

namespace ostrel::gui::test {

using namespace std::chrono_literals;
using ostrel::test::CountingRepaint;

// Records what the application asks of the window. Font changes asked for
// inside a frame run before the next one, as the real window does it.
class FakeFrame : public FrameContext {
public:
    Clock::time_point now() const override { return clock; }
    platform::SystemTheme system_theme() const override { return theme; }
    void request_repaint() override { ++repaints; }
    void request_repaint_after(Clock::duration delay) override { repaint_afters.push_back(delay); }
    void close() override { ++closes; }
    RepaintHandlePtr repaint_handle() override { return handle; }
    TextureHandle load_texture(const std::string& name, const RgbaImage& image) override;
    void change_fonts(std::function<void(ImFontAtlas&)> change) override;

    // What one frame asked for; cleared at the start of each frame.
    void begin_frame();

    Clock::time_point clock = Clock::time_point{} + 1000s;
    platform::SystemTheme theme = platform::SystemTheme::light;
    int repaints = 0;
    std::vector<Clock::duration> repaint_afters;
    int closes = 0;  // over the whole test
    std::shared_ptr<CountingRepaint> handle = std::make_shared<CountingRepaint>();

    // Every texture made, in order, with a way to see whether it still lives.
    struct Made {
        std::string name;
        int width;
        int height;
        std::weak_ptr<const Texture> texture;
    };
    std::vector<Made> textures;
    std::uint64_t next_id = 1;

    int font_changes_asked = 0;
    bool in_frame = false;
    std::vector<std::function<void(ImFontAtlas&)>> pending_font_changes;
};

}  // namespace ostrel::gui::test
