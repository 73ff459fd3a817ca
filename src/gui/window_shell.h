#pragma once
// The native window: one fixed-size GLFW window with Dear ImGui on OpenGL 3.
// This header is the only face of the toolkit glue; the application object
// draws with ImGui calls and talks to the window through FrameContext.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "platform/platform.h"
#include "util/result.h"

namespace ostrel::gui {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // 8-bit RGBA, row after row
};

struct WindowSize {
    float width = 0;
    float height = 0;
};

struct WindowOptions {
    std::string title;
    WindowSize inner_size;
    WindowSize min_inner_size;
    WindowSize max_inner_size;
    bool resizable = true;
    std::optional<RgbaImage> icon;
};

using Clock = std::chrono::steady_clock;

// A texture registered with the window, as ImGui draws it.
struct Texture {
    std::uint64_t id = 0;  // the renderer's texture name, as ImTextureID
    int width = 0;
    int height = 0;
};

// What the application object may ask of the window in a frame. The window's
// implementation drives the real toolkit; tests give one that records.
class FrameContext {
public:
    virtual ~FrameContext() = default;

    // Monotonic time of this frame.
    virtual Clock::time_point now() const = 0;
    // The desktop's colour preference as the toolkit reports it.
    virtual platform::SystemTheme system_theme() const = 0;
    // Ask for another frame as soon as possible / after `delay`.
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(Clock::duration delay) = 0;
    // Close the window once the current frame has ended.
    virtual void close() = 0;
    // A handle through which any thread can ask for a repaint.
    virtual RepaintHandlePtr repaint_handle() = 0;
    // Registers an RGBA image as a named texture; nothing when it cannot.
    virtual std::optional<Texture> load_texture(const std::string& name, const RgbaImage& image) = 0;
};

// The application object: called once per frame, inside an ImGui frame.
class App {
public:
    virtual ~App() = default;
    virtual void update(FrameContext& ctx) = 0;
};

using AppCreator = std::function<std::unique_ptr<App>(FrameContext& ctx)>;

// Opens the window, calls `create_app` once the window and its drawing context
// exist, runs the event loop on the calling thread and returns when the window
// has closed. The loop sleeps until an event, a repaint request or a
// repaint-after deadline wakes it.
Status run_native(const std::string& app_name, const WindowOptions& options, AppCreator create_app);

}  // namespace ostrel::gui
