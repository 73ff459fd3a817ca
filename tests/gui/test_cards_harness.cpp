/*
 * Drives ImGui for the card tests without a window. The constructor readies one headless context
 * with keyboard navigation, a key map, fonts and the fallback glyphs. frame() runs a whole frame
 * inside one panel that covers the display, and records each item the cards log. The input helpers
 * only set ImGuiIO between frames; click and press_key wrap frames around those changes. The
 * queries and painted_before read items_ and marks_, which hold the last frame until the next
 * frame clears them.
 */
#include "test_cards_harness.h"

#include <imgui_internal.h>

#include <algorithm>

#include "gui/fallback_glyphs.h"
#include "gui/theme.h"

namespace ostrel::gui::test {

namespace {
// Key indexes of the test's imaginary keyboard.
int key_index(ImGuiKey key) { return 100 + static_cast<int>(key); }
}  // namespace

// context_ is declared first, so the ImGui context exists before window_ is built and before the
// body calls GetIO.
Harness::Harness(ImVec2 display, bool window_fonts) : context_(display) {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Each named key gets its own KeysDown slot through key_index, the same mapping that key()
    // writes to.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = key_index(static_cast<ImGuiKey>(k));
    if (window_fonts) apply_theme(window_, false);  // outside a frame: the fonts are built at once
    ostrel::test::build_font_atlas();
    // The pointer starts far off the panel, so nothing is hovered until move_mouse.
    io.MousePos = {-1000.0f, -1000.0f};
    begin_fallback_frame(window_);  // texts are measured between frames too
}

// Clears the item log so that cards drawn later no longer call into a destroyed harness.
Harness::~Harness() { set_item_log({}); }

const std::vector<DrawnItem>& Harness::frame(const std::function<void()>& draw) {
    items_.clear();
    marks_.clear();
    set_item_log([this](const DrawnItem& item) {
        items_.push_back(item);
        const ImDrawList* list = ImGui::GetWindowDrawList();
        // marks_ grows in step with items_, so the two share indexes. The vertex count is taken at
        // the moment the item is logged.
        marks_.push_back({list, list->VtxBuffer.Size});
    });
    begin_fallback_frame(window_);
    ImGui::NewFrame();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Pushed before Begin and popped right after it, so the padding applies to this panel alone.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 8.0f});
    ImGui::Begin("panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    // Read before draw moves the cursor, so inner_ is the padded content area.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    inner_ = Rect{min, {min.x + avail.x, min.y + avail.y}};
    draw();
    ImGui::End();
    ImGui::Render();
    // Items drawn outside a frame are not logged. The returned vector stays valid until the next
    // frame clears it.
    set_item_log({});
    return items_;
}

void Harness::move_mouse(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
void Harness::mouse_button(bool down) { ImGui::GetIO().MouseDown[0] = down; }
void Harness::key(ImGuiKey key, bool down) { ImGui::GetIO().KeysDown[key_index(key)] = down; }

// Three frames: hover, press, release. A click reported in any of them counts.
bool Harness::click(ImVec2 pos, const std::function<bool()>& draw) {
    bool clicked = false;
    move_mouse(pos);
    frame([&] { clicked |= draw(); });  // hover first, as a real pointer arrives
    mouse_button(true);
    frame([&] { clicked |= draw(); });
    mouse_button(false);
    frame([&] { clicked |= draw(); });
    return clicked;
}

bool Harness::press_key(ImGuiKey k, const std::function<bool()>& draw) {
    bool clicked = false;
    key(k, true);
    frame([&] { clicked |= draw(); });
    key(k, false);
    frame([&] { clicked |= draw(); });
    return clicked;
}

// Returns a copy of the first match.
std::optional<DrawnItem> Harness::find(DrawnItem::Kind kind, const std::string& label) const {
    for (const DrawnItem& item : items_) {
        if (item.kind == kind && item.label == label) return item;
    }
    return std::nullopt;
}

std::vector<DrawnItem> Harness::all(DrawnItem::Kind kind) const {
    std::vector<DrawnItem> found;
    for (const DrawnItem& item : items_) {
        if (item.kind == kind) found.push_back(item);
    }
    return found;
}

std::vector<DrawnItem> Harness::lines_of(const std::string& text) const {
    std::vector<DrawnItem> lines;
    for (auto item = items_.begin(); item != items_.end(); ++item) {
        if (item->kind != DrawnItem::Kind::Text || item->label != text) continue;
        // Collects the Line items that follow the first matching Text and stops at the first item
        // of another kind. Later Texts with the same label are ignored.
        for (++item; item != items_.end() && item->kind == DrawnItem::Kind::Line; ++item) lines.push_back(*item);
        break;
    }
    return lines;
}

std::optional<Rect> Harness::painted_before(std::size_t index) const {
    if (index >= marks_.size()) return std::nullopt;
    const Mark& end = marks_[index];
    // The first item counts from the start of its list. With marks of 40 and then 64 vertices,
    // item 1 covers vertices 40 to 63.
    const int from = index == 0 ? 0 : marks_[index - 1].vertices;
    if (index > 0 && marks_[index - 1].list != end.list) return std::nullopt;
    std::optional<Rect> bounds;
    for (int i = from; i < end.vertices; ++i) {
        const ImVec2 p = end.list->VtxBuffer[i].pos;
        // The first vertex seeds the bounds; if there is no vertex, they stay empty.
        if (!bounds) bounds = Rect{p, p};
        bounds->min = {std::min(bounds->min.x, p.x), std::min(bounds->min.y, p.y)};
        bounds->max = {std::max(bounds->max.x, p.x), std::max(bounds->max.y, p.y)};
    }
    return bounds;
}

}  // namespace ostrel::gui::test
