// The event loop of the native window, run in this process against an X
// display: creation, closing, textures, fonts, and when frames are drawn.
// Without DISPLAY the tests are skipped.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "assets/assets.h"
#include "gui/window_shell.h"
#include "support/x11_driver.h"

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

#define REQUIRE_DISPLAY() \
    if (!test::have_display()) GTEST_SKIP() << "no X display (set DISPLAY, e.g. to an Xvfb server)"

class FnApp final : public App {
public:
    FnApp(std::function<void(FrameContext&)> frame, bool* destroyed = nullptr)
        : frame_(std::move(frame)), destroyed_(destroyed) {}
    ~FnApp() override {
        if (destroyed_) *destroyed_ = true;
    }
    void update(FrameContext& ctx) override {
        ImGui::Begin("panel");
        ImGui::TextUnformatted("test");
        ImGui::End();
        frame_(ctx);
    }

private:
    std::function<void(FrameContext&)> frame_;
    bool* destroyed_;
};

WindowOptions options(const std::string& title) {
    WindowSize size{240, 160};
    return WindowOptions{title, size, size, size, false, std::nullopt};
}

Ms since(Clock::time_point from, Clock::time_point to) { return std::chrono::duration_cast<Ms>(to - from); }

int frames_between(const std::vector<Clock::time_point>& frames, Clock::time_point from, Clock::time_point to) {
    int n = 0;
    for (auto t : frames) n += t > from && t < to;
    return n;
}

TEST(WindowLoop, CreatesTheAppOnceWithAContextAndClosesAfterTheFrame) {
    REQUIRE_DISPLAY();
    int created = 0, frames = 0;
    bool gl_ready = false, destroyed = false;
    Status status = run_native("shell-test", options("Shell loop test"), [&](FrameContext&) {
        ++created;
        gl_ready = glGetString(GL_VERSION) != nullptr;
        return std::make_unique<FnApp>(
            [&](FrameContext& ctx) {
                ++frames;
                ctx.close();
                ctx.request_repaint();  // the close still wins
            },
            &destroyed);
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(gl_ready);
    EXPECT_EQ(frames, 1) << "no frame after the one that closed";
    EXPECT_TRUE(destroyed);
}

TEST(WindowLoop, FailsWithoutADisplayAndCreatesNothing) {
    std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", ":4711", 1);
    bool created = false;
    Status status = run_native("shell-test", options("Shell loop test"), [&](FrameContext&) {
        created = true;
        return std::make_unique<FnApp>([](FrameContext& ctx) { ctx.close(); });
    });
    if (saved.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", saved.c_str(), 1);
    }
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("Failed to initialise the window system"), std::string::npos) << status.error();
    EXPECT_FALSE(created);
}

TEST(WindowLoop, AnAppThatIsNotCreatedIsAnError) {
    REQUIRE_DISPLAY();
    Status status = run_native("shell-test", options("Shell loop test"), [](FrameContext&) { return nullptr; });
    EXPECT_FALSE(status);
}

GLint texture_parameter(GLuint id, GLenum name) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

TEST(WindowLoop, TexturesLiveAsLongAsTheirLastHandle) {
    REQUIRE_DISPLAY();
    TextureHandle outliving;
    bool checked = false;
    Status status = run_native("shell-test", options("Shell loop test"), [&](FrameContext& ctx) {
        RgbaImage image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 200)};
        TextureHandle first = ctx.load_texture("picture", image);
        EXPECT_TRUE(first);
        if (first) {
            EXPECT_EQ(first->name, "picture");
            EXPECT_EQ(first->width, 3);
            EXPECT_EQ(first->height, 2);
            auto id = static_cast<GLuint>(first->id);
            EXPECT_EQ(glIsTexture(id), GL_TRUE);
            EXPECT_EQ(texture_parameter(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
            EXPECT_EQ(texture_parameter(id, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
            EXPECT_EQ(texture_parameter(id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
            EXPECT_EQ(texture_parameter(id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
            TextureHandle copy = first;
            first.reset();
            EXPECT_EQ(glIsTexture(id), GL_TRUE) << "a copy still holds it";
            copy.reset();
            EXPECT_EQ(glIsTexture(id), GL_FALSE) << "the last handle frees it";
        }
        EXPECT_FALSE(ctx.load_texture("short", RgbaImage{4, 4, std::vector<std::uint8_t>(10, 0)}));
        EXPECT_FALSE(ctx.load_texture("empty", RgbaImage{}));
        outliving = ctx.load_texture("kept", image);
        EXPECT_TRUE(outliving);
        checked = true;
        return std::make_unique<FnApp>([](FrameContext& ctx) { ctx.close(); });
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(checked);
    outliving.reset();  // after the window is gone: nothing left to free, and no crash
}

TEST(WindowLoop, FontChangesInAFrameTakeEffectInTheNext) {
    REQUIRE_DISPLAY();
    int frame = 0;
    void* atlas_before = nullptr;
    bool font_loaded = false, atlas_reuploaded = false;
    Status status = run_native("shell-test", options("Shell loop test"), [&](FrameContext&) {
        return std::make_unique<FnApp>([&](FrameContext& ctx) {
            ImGuiIO& io = ImGui::GetIO();
            if (frame == 0) {
                atlas_before = io.Fonts->TexID;
                ctx.change_fonts([](ImFontAtlas& atlas) {
                    auto ttf = assets::ubuntu_variable_parts()[0].ttf;
                    ImFontConfig config;
                    config.FontDataOwnedByAtlas = false;
                    atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ttf.data()), static_cast<int>(ttf.size()),
                                               16.0f, &config);
                });
                EXPECT_EQ(io.Fonts->Fonts.Size, 1) << "not inside the frame";
                ctx.request_repaint();
            } else if (frame == 1) {
                font_loaded = io.Fonts->Fonts.Size == 2 && io.Fonts->Fonts[1]->IsLoaded();
                atlas_reuploaded = io.Fonts->IsBuilt() && io.Fonts->TexID != nullptr &&
                                   glIsTexture(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID)));
                ImGui::PushFont(io.Fonts->Fonts[1]);
                ImGui::Begin("panel");
                ImGui::TextUnformatted("Ostrel");
                ImGui::End();
                ImGui::PopFont();
                ctx.close();
            }
            ++frame;
        });
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(atlas_before, nullptr);
    EXPECT_TRUE(font_loaded);
    EXPECT_TRUE(atlas_reuploaded);
}

// The loop's timing: after the first frames it sleeps, wakes for a
// repaint-after deadline and for a repaint asked from another thread, and
// a handle kept after the window has gone does nothing harmful.
TEST(WindowLoop, SleepsUntilADeadlineOrARepaintRequest) {
    REQUIRE_DISPLAY();
    std::vector<Clock::time_point> frames;
    Clock::time_point t0, timer_frame, woke_frame;
    std::atomic<bool> requested{false};
    Clock::time_point request_time;
    std::mutex request_mutex;
    std::thread worker;
    RepaintHandlePtr kept_handle;
    int phase = 0;

    Status status = run_native("shell-test", options("Shell loop test"), [&](FrameContext& ctx) {
        kept_handle = ctx.repaint_handle();
        return std::make_unique<FnApp>([&](FrameContext& ctx) {
            Clock::time_point now = ctx.now();
            frames.push_back(now);
            if (phase == 0) {
                t0 = now;
                ctx.request_repaint_after(400ms);
                phase = 1;
            } else if (phase == 1 && now >= t0 + 395ms) {
                timer_frame = now;
                phase = 2;
                worker = std::thread([&, handle = ctx.repaint_handle()] {
                    std::this_thread::sleep_for(300ms);
                    {
                        std::lock_guard lock(request_mutex);
                        request_time = Clock::now();
                    }
                    requested = true;
                    handle->request_repaint();
                });
            } else if (phase == 2 && requested) {
                woke_frame = now;
                phase = 3;
                ctx.close();
            }
            if (now > t0 + 30s) ctx.close();  // never hang the test run
        });
    });
    if (worker.joinable()) worker.join();
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(phase, 3) << "the loop did not wake for both the deadline and the request";

    // The upper bounds leave room for a sanitizer build on a busy machine; a
    // loop that missed the deadline or the request would wait for neither.
    EXPECT_GE(since(t0, timer_frame), 395ms);
    EXPECT_LE(since(t0, timer_frame), 1500ms) << "late for a repaint-after deadline";
    // The first frame and the ones owed after it, however late they come.
    EXPECT_LE(frames_between(frames, t0, t0 + 395ms), 4) << "frames while idle before the deadline";
    EXPECT_LE(frames.front() - t0, 0ms);
    {
        std::lock_guard lock(request_mutex);
        EXPECT_LE(since(request_time, woke_frame), 1000ms) << "slow to wake for a repaint request";
        EXPECT_EQ(frames_between(frames, timer_frame + 150ms, request_time), 0) << "frames while idle";
    }
    EXPECT_LE(frames.size(), 16u);
    kept_handle->request_repaint();  // the window is gone: nothing happens
}

TEST(WindowLoop, InputBringsAFewFramesAndThenSleepAgain) {
    REQUIRE_DISPLAY();
    const std::string title = "Shell input test";
    std::mutex mutex;
    std::vector<Clock::time_point> frames;
    std::vector<Clock::time_point> moves;
    std::atomic<bool> done{false};
    std::thread mover;

    Status status = run_native("shell-test", options(title), [&](FrameContext& ctx) {
        mover = std::thread([&, handle = ctx.repaint_handle()] {
            auto id = test::find_window_by_title(title, 60s);
            if (id) {
                std::this_thread::sleep_for(300ms);  // let the first frames pass
                for (int i = 0; i < 2; ++i) {
                    {
                        std::lock_guard lock(mutex);
                        moves.push_back(Clock::now());
                    }
                    test::run_command("xdotool mousemove --window " + *id + " " + std::to_string(30 + 40 * i) + " 40");
                    std::this_thread::sleep_for(500ms);
                }
                std::lock_guard lock(mutex);
                moves.push_back(Clock::now());  // where the last move's frames must be over
            }
            done = true;
            handle->request_repaint();
        });
        return std::make_unique<FnApp>([&](FrameContext& ctx) {
            {
                std::lock_guard lock(mutex);
                frames.push_back(ctx.now());
            }
            ImGui::Begin("panel");
            ImGui::Button("hover me");
            ImGui::End();
            if (done) ctx.close();
        });
    });
    if (mover.joinable()) mover.join();
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(moves.size(), 3u) << "the test window was not found";
    // Counted up to the next move, not within a time: on a busy machine the
    // frames come late, but a loop that went on drawing would bring dozens.
    for (std::size_t i = 0; i + 1 < moves.size(); ++i) {
        const int answered = frames_between(frames, moves[i], moves[i + 1]);
        EXPECT_GE(answered, 1) << "no frame after the pointer moved";
        EXPECT_LE(answered, 6) << "too many frames for one move: the frames went on after the input settled";
    }
}

// An app that animates asks for a repaint in every frame. Without vertical
// sync (as under Xvfb) the swap returns at once, so only the loop's own
// pacing keeps such a window from drawing as fast as it can.
TEST(WindowLoop, AnAnimationIsPacedToTheFrameInterval) {
    REQUIRE_DISPLAY();
    const struct {
        Clock::duration interval;
        int most;   // frames in the second measured
        int least;  // it does keep animating
    } cases[] = {
        {kMinFrameInterval, 66, 3},  // few on a busy machine; none at all when it stopped
        {50ms, 22, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(c.interval).count());
        WindowOptions paced = options("Shell pacing test");
        paced.min_frame_interval = c.interval;
        std::vector<Clock::time_point> frames;
        Status status = run_native("shell-test", paced, [&](FrameContext&) {
            return std::make_unique<FnApp>([&](FrameContext& ctx) {
                frames.push_back(ctx.now());
                ctx.request_repaint();
                if (ctx.now() - frames.front() >= 1500ms) ctx.close();
            });
        });
        ASSERT_TRUE(status) << status.error();
        ASSERT_FALSE(frames.empty());
        const Clock::time_point from = frames.front() + 400ms;  // past the first frames
        const int counted = frames_between(frames, from, from + 1s);
        EXPECT_LE(counted, c.most) << "frames in one second of animation";
        EXPECT_GE(counted, c.least) << "frames in one second of animation";
    }
}

// While an animation waits for its next frame, a repaint request from
// another thread and pointer input bring no frame of their own before the
// interval is over: the frame they get is the paced one, which comes on
// time. The long interval here makes a frame that came sooner plain to see.
TEST(WindowLoop, RequestsAndInputDuringAnAnimationGetThePacedFrame) {
    REQUIRE_DISPLAY();
    const std::string title = "Shell pacing wake test";
    constexpr auto kInterval = 600ms;
    WindowOptions paced = options(title);
    paced.min_frame_interval = kInterval;
    std::mutex mutex;
    std::vector<Clock::time_point> frames;
    std::vector<Clock::time_point> requests, moves;
    std::atomic<bool> done{false};
    std::thread driver;

    Status status = run_native("shell-test", paced, [&](FrameContext& ctx) {
        driver = std::thread([&, handle = ctx.repaint_handle()] {
            auto id = test::find_window_by_title(title, 60s);
            if (id) {
                std::this_thread::sleep_for(300ms);
                for (int i = 0; i < 3; ++i) {
                    // Just after a frame, so that the next paced one is far off.
                    const auto after = [&]() -> std::optional<Clock::time_point> {
                        std::lock_guard lock(mutex);
                        if (frames.empty()) return std::nullopt;
                        return frames.back() + 100ms;
                    }();
                    if (!after) break;
                    std::this_thread::sleep_until(*after);
                    {
                        std::lock_guard lock(mutex);
                        requests.push_back(Clock::now());
                    }
                    handle->request_repaint();
                    std::this_thread::sleep_for(250ms);
                    {
                        std::lock_guard lock(mutex);
                        moves.push_back(Clock::now());
                    }
                    test::run_command("xdotool mousemove --window " + *id + " " + std::to_string(30 + 40 * i) + " 40");
                    std::this_thread::sleep_for(kInterval);
                }
            }
            done = true;
            handle->request_repaint();
        });
        return std::make_unique<FnApp>([&](FrameContext& ctx) {
            {
                std::lock_guard lock(mutex);
                frames.push_back(ctx.now());
            }
            ctx.request_repaint();
            if (done) ctx.close();
        });
    });
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(moves.size(), 3u) << "the test window was not found, or it drew no frame";
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GE(frames[i] - frames[i - 1], kInterval) << "frame " << i << " came before the interval was over";
    }
    for (auto request : requests) {
        EXPECT_GE(frames_between(frames, request, request + 3 * kInterval), 1) << "a request's frame did not come";
    }
}

// A window that has drawn nothing for a while answers at once, however
// long its frame interval: a repaint request from another thread and
// pointer input each get their frame without waiting.
TEST(WindowLoop, AnIdleWindowAnswersRequestsAndInputAtOnce) {
    REQUIRE_DISPLAY();
    const std::string title = "Shell idle wake test";
    // Long enough that a frame that waited for it is told from one that came
    // at once even on a busy machine.
    constexpr auto kInterval = 1500ms;
    WindowOptions paced = options(title);
    paced.min_frame_interval = kInterval;
    std::mutex mutex;
    std::vector<Clock::time_point> frames;
    std::vector<Clock::time_point> requests, moves;
    std::atomic<bool> done{false};
    std::thread driver;

    Status status = run_native("shell-test", paced, [&](FrameContext& ctx) {
        driver = std::thread([&, handle = ctx.repaint_handle()] {
            auto id = test::find_window_by_title(title, 60s);
            if (id) {
                for (int i = 0; i < 2; ++i) {
                    std::this_thread::sleep_for(4 * kInterval);  // the frames owed after start-up or input are over
                    {
                        std::lock_guard lock(mutex);
                        requests.push_back(Clock::now());
                    }
                    handle->request_repaint();
                    std::this_thread::sleep_for(4 * kInterval);
                    {
                        std::lock_guard lock(mutex);
                        moves.push_back(Clock::now());
                    }
                    test::run_command("xdotool mousemove --window " + *id + " " + std::to_string(30 + 40 * i) + " 40");
                }
            }
            std::this_thread::sleep_for(300ms);
            done = true;
            handle->request_repaint();
        });
        return std::make_unique<FnApp>([&](FrameContext& ctx) {
            {
                std::lock_guard lock(mutex);
                frames.push_back(ctx.now());
            }
            if (done) ctx.close();
        });
    });
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(moves.size(), 2u) << "the test window was not found";
    for (auto request : requests) {
        EXPECT_GE(frames_between(frames, request, request + kInterval / 2), 1) << "a request to an idle window waited";
    }
    for (auto move : moves) {
        // xdotool itself takes a moment to start and reach the display.
        EXPECT_GE(frames_between(frames, move, move + kInterval / 2), 1) << "input to an idle window waited";
    }
}

// A pointer moving over the window at about 40 events a second: the frames
// that answer it keep the frame interval between their starts, like an
// animation's.
TEST(WindowLoop, FramesThatAnswerAMovingPointerArePaced) {
    REQUIRE_DISPLAY();
    const std::string title = "Shell pointer pacing test";
    std::vector<Clock::time_point> frames;
    std::atomic<bool> done{false};
    std::thread driver;
    Status status = run_native("shell-test", options(title), [&](FrameContext& ctx) {
        driver = std::thread([&, handle = ctx.repaint_handle()] {
            if (auto id = test::find_window_by_title(title, 60s)) {
                std::string moves = "xdotool";
                for (int i = 0; i < 80; ++i) {
                    moves += " mousemove --window " + *id + " " + std::to_string(20 + (i * 7) % 200) + " " +
                             std::to_string(30 + (i * 5) % 100) + " sleep 0.025";
                }
                test::run_command(moves);
            }
            done = true;
            handle->request_repaint();
        });
        return std::make_unique<FnApp>([&](FrameContext& ctx) {
            frames.push_back(ctx.now());
            ImGui::Begin("panel");
            ImGui::Button("hover me");
            ImGui::End();
            if (done) ctx.close();
        });
    });
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(status) << status.error();
    ASSERT_GT(frames.size(), 20u) << "the pointer's moves brought no frames";
    int early = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i] - frames[i - 1] < kMinFrameInterval) ++early;
    }
    EXPECT_EQ(early, 0) << "frames that started less than the frame interval after the one before, of "
                        << frames.size();
}

// A key going down or up, as a frame sees it.
struct KeyChange {
    char key;
    bool down;
    friend bool operator==(const KeyChange&, const KeyChange&) = default;
    friend std::ostream& operator<<(std::ostream& out, const KeyChange& c) {
        return out << c.key << (c.down ? " down" : " up");
    }
};

// Keys typed faster than frames come: ImGui reads each key once a frame,
// so the window hands it one press or release a frame, in the order typed,
// and draws the frames for the rest at once: a key tapped twice is seen
// down twice, and of two keys pressed one after the other the second is
// seen down only after the first.
TEST(WindowLoop, KeysTypedBetweenTwoFramesReachTheToolkitOneAFrameInOrder) {
    REQUIRE_DISPLAY();
    const std::string title = "Shell key queue test";
    const std::vector<KeyChange> typed = {{'a', true}, {'a', false}, {'a', true}, {'a', false},
                                          {'x', true}, {'c', true},  {'x', false}, {'c', false}};
    const std::pair<char, ImGuiKey> keys[] = {{'a', ImGuiKey_A}, {'x', ImGuiKey_X}, {'c', ImGuiKey_C}};
    std::vector<std::vector<KeyChange>> seen;  // per frame, the changes since the frame before
    std::atomic<bool> all_seen{false}, gave_up{false};
    std::thread typist;
    Status status = run_native("shell-test", options(title), [&](FrameContext& ctx) {
        typist = std::thread([&, handle = ctx.repaint_handle()] {
            if (auto id = test::find_window_by_title(title, 5s)) {
                // In one go, faster than frames come. The taps are a few
                // milliseconds apart: GLFW takes a second press of a key in
                // the same millisecond of the X server's clock for one the
                // input method repeated, and drops it.
                test::run_command("xdotool windowfocus --sync " + *id +
                                  " sleep 0.3 key --delay 4 a a keydown --delay 0 x keydown --delay 0 c"
                                  " keyup --delay 0 x keyup --delay 0 c");
                // Nothing else asks for frames: the window brings them itself.
                test::wait_until([&] { return all_seen.load(); }, 5s);
            }
            gave_up = true;
            handle->request_repaint();
        });
        return std::make_unique<FnApp>([&, down = std::map<char, bool>{}](FrameContext& ctx) mutable {
            const ImGuiIO& io = ImGui::GetIO();
            std::vector<KeyChange> changes;
            for (const auto& [name, key] : keys) {
                const bool now_down = io.KeysDown[ImGui::GetKeyIndex(key)];
                if (now_down != down[name]) changes.push_back({name, now_down});
                down[name] = now_down;
            }
            seen.push_back(std::move(changes));
            std::size_t count = 0;
            for (const auto& frame : seen) count += frame.size();
            if (count >= typed.size()) all_seen = true;
            if (all_seen || gave_up) ctx.close();
        });
    });
    if (typist.joinable()) typist.join();
    ASSERT_TRUE(status) << status.error();
    std::vector<KeyChange> in_order;
    for (std::size_t frame = 0; frame < seen.size(); ++frame) {
        EXPECT_LE(seen[frame].size(), 1u) << "changes of keys seen in frame " << frame;
        in_order.insert(in_order.end(), seen[frame].begin(), seen[frame].end());
    }
    EXPECT_EQ(in_order, typed);
}

}  // namespace
}  // namespace ostrel::gui
