#pragma once
// Runs Dear ImGui without a window or renderer: frames are begun, drawn into
// one panel that covers the display (8-point padding, as the launcher's
// central panel has) and rendered to draw lists that nobody shows. As in the
// window, characters the font lacks come from the fallback glyphs. Input is
// fed between frames; the cards' item log records what each frame drew.

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "fake_frame.h"
#include "gui/cards/layout.h"
#include "headless_context.h"

namespace ostrel::gui::test {

class Harness {
public:
    // With `window_fonts` the texts are set in the fonts the window builds
    // (the light theme applied once); without, in ImGui's default font.
    explicit Harness(ImVec2 display = {520.0f, 464.0f}, bool window_fonts = false);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // One frame with `draw` inside the panel; returns what it drew.
    const std::vector<DrawnItem>& frame(const std::function<void()>& draw);
    const std::vector<DrawnItem>& items() const { return items_; }

    // The panel's inner area in the last frame.
    Rect inner() const { return inner_; }

    void move_mouse(ImVec2 pos);
    void mouse_button(bool down);
    void key(ImGuiKey key, bool down);

    // A full click at `pos`: press in one frame, release in the next.
    // Returns whether `draw` reported a click in either frame.
    bool click(ImVec2 pos, const std::function<bool()>& draw);
    // Press and release `key` over two frames, same contract.
    bool press_key(ImGuiKey key, const std::function<bool()>& draw);

    // Items of the last frame by kind and label.
    std::optional<DrawnItem> find(DrawnItem::Kind kind, const std::string& label) const;
    std::vector<DrawnItem> all(DrawnItem::Kind kind) const;
    // The lines that the label showing `text` drew: the Line items after its
    // Text.
    std::vector<DrawnItem> lines_of(const std::string& text) const;

    // The bounds of the vertices that the last frame put into the draw list
    // after the item before items()[index] was logged and until that item
    // was: what a label painted for one of its lines, since each Line is
    // logged once painted. Nothing when no vertex came, or when the two
    // items went to different draw lists.
    std::optional<Rect> painted_before(std::size_t index) const;

    ImGuiMouseCursor cursor() const { return ImGui::GetMouseCursor(); }

private:
    ostrel::test::HeadlessContext context_;
    FakeFrame window_;  // holds the fallback glyphs' texture
    std::vector<DrawnItem> items_;
    // For each item: the draw list it was logged in and how many vertices
    // that held at the time.
    struct Mark {
        const ImDrawList* list;
        int vertices;
    };
    std::vector<Mark> marks_;
    Rect inner_{};
};

inline ImVec2 centre_of(const Rect& r) { return r.center(); }

}  // namespace ostrel::gui::test

namespace ostrel::gui {
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.min.x << ", " << r.min.y << ")-(" << r.max.x << ", " << r.max.y << ")";
}
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}
}  // namespace ostrel::gui
