// run_native on GLFW 3, Dear ImGui and OpenGL 3.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "gui/gl_texture.h"
#include "gui/window_shell.h"
#include "platform/window_background.h"

namespace ostrel::gui {
namespace {

// Frames drawn after each input event: ImGui sees a press in one frame and
// its release in the next, and a hover change shows a frame after the move.
constexpr int frames_after_input = 3;

// GLFW reports failures through a callback; the loop runs on one thread, so
// the last text is simply kept here for the error value.
std::string glfw_error_text;

void on_glfw_error(int, const char* description) { glfw_error_text = description ? description : ""; }

std::string glfw_error(const std::string& what) {
    return glfw_error_text.empty() ? what : what + ": " + glfw_error_text;
}

// --- the wake-up line from other threads ----------------------------------------

// What repaint handles share with the loop. Posting to GLFW is allowed from
// any thread, but not once GLFW has terminated; `open` guards that.
struct WakeState {
    std::mutex mutex;
    bool open = true;
    std::atomic<bool> requested{false};
};

class ShellRepaintHandle final : public RepaintHandle {
public:
    explicit ShellRepaintHandle(std::shared_ptr<WakeState> state) : state_(std::move(state)) {}

    void request_repaint() override {
        std::lock_guard lock(state_->mutex);
        if (!state_->open) return;
        state_->requested.store(true);
        glfwPostEmptyEvent();
    }

private:
    std::shared_ptr<WakeState> state_;
};

// --- RAII around the toolkit's pieces -------------------------------------------

class GlfwLibrary {
public:
    GlfwLibrary() {
        glfwSetErrorCallback(on_glfw_error);
        glfw_error_text.clear();
        ok_ = glfwInit() == GLFW_TRUE;
    }
    ~GlfwLibrary() {
        if (ok_) glfwTerminate();
    }
    GlfwLibrary(const GlfwLibrary&) = delete;
    GlfwLibrary& operator=(const GlfwLibrary&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Closes the wake-up line before GLFW terminates.
class WakeLine {
public:
    WakeLine() : state_(std::make_shared<WakeState>()) {}
    ~WakeLine() {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    WakeLine(const WakeLine&) = delete;
    WakeLine& operator=(const WakeLine&) = delete;
    const std::shared_ptr<WakeState>& state() const { return state_; }

private:
    std::shared_ptr<WakeState> state_;
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using WindowPtr = std::unique_ptr<GLFWwindow, WindowDeleter>;

class ImGuiSession {
public:
    ImGuiSession() : context_(ImGui::CreateContext()) {}
    ~ImGuiSession() {
        if (renderer_) ImGui_ImplOpenGL3_Shutdown();
        if (platform_) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(context_);
    }
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;

    bool start(GLFWwindow* window) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // the window keeps no layout file
        io.LogFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        // The loop forwards GLFW's callbacks itself, to learn of input.
        platform_ = ImGui_ImplGlfw_InitForOpenGL(window, false);
        if (!platform_) return false;
        renderer_ = ImGui_ImplOpenGL3_Init("#version 150");
        // Made now, so that an atlas changed later is only ever re-uploaded.
        return renderer_ && ImGui_ImplOpenGL3_CreateDeviceObjects();
    }

private:
    ImGuiContext* context_;
    bool platform_ = false;
    bool renderer_ = false;
};

// --- the loop's state and the context the application sees ----------------------

class NativeFrameContext final : public FrameContext {
public:
    NativeFrameContext(std::shared_ptr<WakeState> wake, std::weak_ptr<detail::GlContextLife> gl,
                       const platform::SystemThemeWatch& theme_watch)
        : wake_(std::move(wake)), gl_(std::move(gl)), theme_watch_(theme_watch), now_(Clock::now()),
          theme_(theme_watch.current()) {}

    Clock::time_point now() const override { return now_; }
    platform::SystemTheme system_theme() const override { return theme_; }

    void request_repaint() override { repaint_ = true; }
    void request_repaint_after(Clock::duration delay) override {
        deadlines_.insert(Clock::now() + std::max(delay, Clock::duration::zero()));
    }
    void close() override { close_ = true; }
    RepaintHandlePtr repaint_handle() override { return std::make_shared<ShellRepaintHandle>(wake_); }
    TextureHandle load_texture(const std::string& name, const RgbaImage& image) override {
        return detail::make_gl_texture(name, image, gl_);
    }
    void change_fonts(std::function<void(ImFontAtlas&)> change) override {
        if (!change) return;
        if (in_frame_) {
            font_changes_.push_back(std::move(change));
        } else {
            change(*ImGui::GetIO().Fonts);
        }
    }

    // --- used by the loop ---
    void begin_frame(Clock::time_point now) {
        now_ = now;
        theme_ = theme_watch_.current();
        repaint_ = false;
        deadlines_.erase(deadlines_.begin(), deadlines_.upper_bound(now));
        in_frame_ = true;
    }
    void end_frame() { in_frame_ = false; }

    void apply_font_changes() {
        auto changes = std::exchange(font_changes_, {});
        for (auto& change : changes) change(*ImGui::GetIO().Fonts);
    }

    bool repaint_requested() const { return repaint_; }
    bool close_requested() const { return close_; }
    std::optional<Clock::time_point> next_deadline() const {
        if (deadlines_.empty()) return std::nullopt;
        return *deadlines_.begin();
    }

private:
    std::shared_ptr<WakeState> wake_;
    std::weak_ptr<detail::GlContextLife> gl_;
    const platform::SystemThemeWatch& theme_watch_;
    Clock::time_point now_;
    platform::SystemTheme theme_;
    bool repaint_ = false;
    bool close_ = false;
    bool in_frame_ = false;
    std::multiset<Clock::time_point> deadlines_;
    std::vector<std::function<void(ImFontAtlas&)>> font_changes_;
};

// What the GLFW callbacks report to the loop.
struct InputState {
    int frames_owed = frames_after_input;  // the first frames settle the layout too
    // Input has come since the last frame; its frame need not wait for the
    // frame interval.
    bool fresh = false;

    // ImGui 1.86 sees each key only as held or not when a frame starts, so
    // changes of keys that come between two frames (a quick typist, or a
    // tool) would reach it merged: a tap lost, Tab Tab moving the focus
    // once. So presses and releases wait here and go to the toolkit one a
    // frame, in the order they came, and frames go on while any wait. One
    // a frame in all, not one a key: Enter pressed before Tab is let go
    // would otherwise come in Tab's frame, and act where the focus was,
    // since the items answer keys before Tab moves the focus on at the
    // frame's end.
    struct KeyEvent {
        int key, scancode, action, mods;
    };
    std::deque<KeyEvent> keys_waiting;
};

InputState& input_of(GLFWwindow* window) { return *static_cast<InputState*>(glfwGetWindowUserPointer(window)); }
void owe_frames(GLFWwindow* window) { input_of(window).frames_owed = frames_after_input; }
void on_input(GLFWwindow* window) {
    owe_frames(window);
    input_of(window).fresh = true;
}

void install_callbacks(GLFWwindow* window) {
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
        ImGui_ImplGlfw_WindowFocusCallback(w, focused);
        on_input(w);
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        ImGui_ImplGlfw_CursorEnterCallback(w, entered);
        on_input(w);
    });
    // ImGui reads the pointer's position itself at the start of a frame.
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { on_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
        on_input(w);
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
        ImGui_ImplGlfw_ScrollCallback(w, x, y);
        on_input(w);
    });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        // The system's key repeat changes nothing the toolkit reads, as it
        // repeats a held key by itself; but it brings the frames for that.
        if (action != GLFW_REPEAT) input_of(w).keys_waiting.push_back({key, scancode, action, mods});
        on_input(w);
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
        ImGui_ImplGlfw_CharCallback(w, c);
        on_input(w);
    });
    // Uncovered or resized: the picture has to be drawn again, once.
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        auto& input = input_of(w);
        input.frames_owed = std::max(input.frames_owed, 1);
        input.fresh = true;
    });
}

// Before a frame: the next key event that waits goes to the toolkit, for
// this frame to see.
void hand_over_next_key(GLFWwindow* window) {
    auto& waiting = input_of(window).keys_waiting;
    if (waiting.empty()) return;
    const InputState::KeyEvent k = waiting.front();
    waiting.pop_front();
    ImGui_ImplGlfw_KeyCallback(window, k.key, k.scancode, k.action, k.mods);
    owe_frames(window);  // and the frames after it, as for fresh input
}

int to_pixels(float points) { return std::max(1, static_cast<int>(std::lround(points))); }

int limit(float points) { return points > 0 ? to_pixels(points) : GLFW_DONT_CARE; }

std::uint8_t to_byte(float channel) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
}

// `show`: the window is still hidden and appears with this frame, drawn
// before the map and swapped to after it. Until the swap lands the window
// system paints the window itself, as it does where the window is uncovered
// before the next frame: in `background`, which follows the colour the
// frames clear with (the theme's), so that it never shows black or another
// theme's colour. Before the first frame `background` is empty.
void draw_frame(GLFWwindow* window, App& app, NativeFrameContext& ctx, bool show,
                std::optional<platform::WindowColour>& background) {
    ImGuiIO& io = ImGui::GetIO();
    ctx.apply_font_changes();
    if (!io.Fonts->IsBuilt()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app.update(ctx);
    ImGui::Render();

    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    const platform::WindowColour cleared{to_byte(clear.x), to_byte(clear.y), to_byte(clear.z)};
    if (background != cleared) {
        // Should the window system refuse, the window shows black until a
        // swap lands, as it would without; nothing else is lost.
        (void)platform::set_window_background(window, cleared);
        background = cleared;
    }
    if (show) glfwShowWindow(window);
    glfwSwapBuffers(window);
}

double seconds_until(Clock::time_point deadline, Clock::time_point now) {
    double s = std::chrono::duration<double>(deadline - now).count();
    return std::max(s, 1e-4);
}

}  // namespace

Status run_native(const std::string& app_name, const WindowOptions& options, AppCreator create_app) {
    GlfwLibrary glfw;
    if (!glfw.ok()) return Error{glfw_error("Failed to initialise the window system")};
    WakeLine wake;
    // A change of the desktop's theme wakes the idle window for the frame
    // that shows it.
    const platform::SystemThemeWatch theme_watch(
        [repaint = std::make_shared<ShellRepaintHandle>(wake.state())] { repaint->request_repaint(); });

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    // Hidden until its size limits and icon are set and its first frame is
    // drawn, so the desktop sees them from the moment the window appears.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());

    WindowPtr window(glfwCreateWindow(to_pixels(options.inner_size.width), to_pixels(options.inner_size.height),
                                      options.title.c_str(), nullptr, nullptr));
    if (!window) return Error{glfw_error("Failed to create the window")};

    glfwSetWindowSizeLimits(window.get(), limit(options.min_inner_size.width), limit(options.min_inner_size.height),
                            limit(options.max_inner_size.width), limit(options.max_inner_size.height));
    if (const auto& icon = options.icon; icon && icon->width > 0 && icon->height > 0 &&
                                         icon->pixels.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
        GLFWimage image{icon->width, icon->height, const_cast<unsigned char*>(icon->pixels.data())};
        glfwSetWindowIcon(window.get(), 1, &image);
    }

    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);
    auto gl_life = std::make_shared<detail::GlContextLife>();

    InputState input;
    glfwSetWindowUserPointer(window.get(), &input);

    ImGuiSession imgui;
    if (!imgui.start(window.get())) return Error{"Failed to start the renderer"};
    install_callbacks(window.get());

    NativeFrameContext ctx(wake.state(), gl_life, theme_watch);

    std::unique_ptr<App> app = create_app ? create_app(ctx) : nullptr;
    if (!app) return Error{"The window's application could not be created"};
    // Whatever the creation asked for counts towards the first frame.
    bool repaint = true;
    // When the last frame started; the next one that nobody is waiting for
    // starts a frame interval later. The first frame waits for nothing.
    Clock::time_point last_start = Clock::now() - options.min_frame_interval;
    bool shown = false;
    std::optional<platform::WindowColour> background;

    while (!glfwWindowShouldClose(window.get())) {
        Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> deadline = ctx.next_deadline();
        const bool due = input.fresh || wake.state()->requested.load() || repaint || input.frames_owed > 0 ||
                         !input.keys_waiting.empty() || (deadline && now >= *deadline);
        if (!due) {
            if (deadline) {
                glfwWaitEventsTimeout(seconds_until(*deadline, now));
            } else {
                glfwWaitEvents();
            }
            continue;
        }
        // Every frame starts at least a frame interval after the one before,
        // whatever brought it (an animation, input, a request, a deadline);
        // the swap need not have waited for the display. A moving pointer
        // then costs what an animation costs. A window that has been idle
        // for an interval answers at once: input wakes GLFW, and a request
        // posts an empty event.
        const Clock::time_point paced_from = last_start + options.min_frame_interval;
        if (now < paced_from) {
            glfwWaitEventsTimeout(seconds_until(paced_from, now));
            continue;
        }

        glfwPollEvents();
        if (glfwWindowShouldClose(window.get())) break;
        // A request that arrives from here on asks for the frame after this one.
        wake.state()->requested.store(false);
        input.fresh = false;
        if (input.frames_owed > 0) --input.frames_owed;
        hand_over_next_key(window.get());

        last_start = Clock::now();
        ctx.begin_frame(last_start);
        draw_frame(window.get(), *app, ctx, !shown, background);
        shown = true;
        ctx.end_frame();
        repaint = ctx.repaint_requested();
        if (ctx.close_requested()) break;
    }

    // The application's textures go while the context they live in exists.
    app.reset();
    gl_life.reset();
    return {};
}

}  // namespace ostrel::gui
