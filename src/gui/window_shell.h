#pragma once
// The native window: one fixed-size GLFW window with Dear ImGui on OpenGL 3.
// This header is the only face of the toolkit glue; the application object
// draws with ImGui calls and talks to the window through FrameContext.
//
// Frames are drawn on demand only. The loop sleeps until an input event, a
// repaint request (from any thread, through the repaint handle), a change
// of the desktop's theme or the nearest repaint-after deadline, and after
// an input event it draws a few frames more so that hover and press states
// catch up. Key presses and releases reach ImGui one a frame, in the order
// they came, since it reads the keys once a frame; frames follow while some
// wait. Anything that animates on its own (a spinner, an indeterminate bar)
// keeps itself going by asking for a repaint in each frame that shows it.
//
// No two frames start less than a frame interval (1/60 s) apart, whatever
// brings them, and whether or not the driver's buffer swap waits for the
// display: without vertical sync (virtual displays, many virtual machines
// and remote desktops) an animation, or a pointer moving over the window,
// would otherwise repaint as fast as it can draw. A window that has drawn
// nothing for an interval answers new input or a repaint request from
// another thread at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/rgba_image.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "util/result.h"

struct ImFontAtlas;

namespace ostrel::gui {

using Clock = std::chrono::steady_clock;

// The shortest time between the starts of two frames: 60 frames a second.
inline constexpr Clock::duration kMinFrameInterval = std::chrono::microseconds(16'667);

struct WindowSize {
    float width = 0;
    float height = 0;
};

struct WindowOptions {
    std::string title;
    WindowSize inner_size;
    WindowSize min_inner_size;  // 0 by 0: no limit
    WindowSize max_inner_size;  // 0 by 0: no limit
    bool resizable = true;
    std::optional<RgbaImage> icon;
    // The least time between the starts of two frames (see above).
    Clock::duration min_frame_interval = kMinFrameInterval;
};

// A texture registered with the window, as ImGui draws it.
struct Texture {
    std::string name;
    std::uint64_t id = 0;  // the renderer's texture name
    int width = 0;         // size in pixels
    int height = 0;

    // The value ImGui::Image and ImDrawList::AddImage take.
    void* imgui_id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }
};

// Copies share one texture; the texture is freed when the last copy is
// dropped. Handles belong to the window thread.
using TextureHandle = std::shared_ptr<const Texture>;

// What the application object may ask of the window. The window's
// implementation drives the real toolkit; tests give one that records.
class FrameContext {
public:
    virtual ~FrameContext() = default;

    // Monotonic time of this frame (of the window's start before the first).
    virtual Clock::time_point now() const = 0;
    // The desktop's colour preference as the toolkit reports it, as it was
    // when this frame began.
    virtual platform::SystemTheme system_theme() const = 0;
    // Ask for another frame as soon as possible / after `delay`. Every
    // delay asked for is kept until it has passed, whatever frames come
    // in between.
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(Clock::duration delay) = 0;
    // Close the window once the current frame has ended.
    virtual void close() = 0;
    // A handle through which any thread can ask for a repaint. It stays safe
    // to use after the window has gone, when it does nothing.
    virtual RepaintHandlePtr repaint_handle() = 0;
    // Registers an RGBA image as a named texture with linear filtering,
    // edges clamped and no mipmaps. Empty when it cannot be made.
    virtual TextureHandle load_texture(const std::string& name, const RgbaImage& image) = 0;
    // Changes ImGui's font atlas. ImGui forbids that inside a frame, so from
    // update() the change runs before the next frame; outside a frame (in
    // the creation function) it runs at once. The window uploads the
    // rebuilt atlas before it next draws.
    virtual void change_fonts(std::function<void(ImFontAtlas&)> change) = 0;
};

// The application object: called once per frame, inside an ImGui frame.
// Every frame starts from a window filled with the style's window
// background colour (ImGuiCol_WindowBg, taken as opaque).
class App {
public:
    virtual ~App() = default;
    virtual void update(FrameContext& ctx) = 0;
};

// Called once, on the window thread, when the window and its OpenGL context
// exist and before the first frame. Returning null ends run_native with an
// error.
using AppCreator = std::function<std::unique_ptr<App>(FrameContext& ctx)>;

// Opens the window, calls `create_app`, runs the event loop on the calling
// thread and returns when the window has closed (its close button or
// FrameContext::close). The application object is dropped before the
// window goes, while its textures can still be freed. `app_name` names the
// program to the desktop (the window's class).
Status run_native(const std::string& app_name, const WindowOptions& options, AppCreator create_app);

}  // namespace ostrel::gui
