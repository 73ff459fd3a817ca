#include "gui/cards/interact.h"

#include <imgui_internal.h>

#include <vector>

namespace ostrel::gui {

namespace {
struct FocusRing {
    bool open = false;
    ImGuiWindow* window = nullptr;
    std::vector<ImGuiID> ids;
};
FocusRing ring;  // window thread only; rebuilt in every frame

struct InputGate {
    bool open = false;
    std::optional<Clock::time_point> from;
    // When the latest press of each kind was first seen.
    Clock::time_point pointer_pressed{};
    Clock::time_point key_pressed{};
};
InputGate gate;  // window thread only

constexpr ImGuiKey kActivationKeys[] = {ImGuiKey_Space, ImGuiKey_Enter, ImGuiKey_KeyPadEnter};
}  // namespace

void begin_input_gate(Clock::time_point now, std::optional<Clock::time_point> from) {
    gate.open = true;
    gate.from = from;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) gate.pointer_pressed = now;
    for (ImGuiKey key : kActivationKeys) {
        const int index = ImGui::GetKeyIndex(key);
        if (index >= 0 && ImGui::IsKeyPressed(index, false)) gate.key_pressed = now;
    }
}

void end_input_gate() { gate.open = false; }

void focus_new_screen() {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The old card's focus named an item that is gone; keyboard navigation
    // starts over on this one.
    if (g.NavWindow == window) ImGui::NavInitWindow(window, true);
    g.NavDisableHighlight = true;
}

void begin_focus_ring() {
    ring.open = true;
    ring.window = ImGui::GetCurrentWindow();
    ring.ids.clear();
}

void end_focus_ring() {
    ring.open = false;
    ImGuiContext& g = *GImGui;
    const ImGuiIO& io = ImGui::GetIO();
    const int tab = ImGui::GetKeyIndex(ImGuiKey_Tab);
    if (ring.ids.empty() || tab < 0 || !ImGui::IsKeyPressed(tab, true) || io.KeyCtrl || io.KeyAlt) return;
    const bool coming_back = g.NavWindow != ring.window;
    if (coming_back) {
        // A click elsewhere (another panel of the window, such as the
        // mock-up's, or no panel at all) took the navigation focus along.
        // Those panels hold no Tab stops, so Tab would go nowhere: it comes
        // back into the ring instead, at its first item (Shift: its last).
        // A popup keeps its Tab to itself.
        if (g.NavWindow && (g.NavWindow->Flags & ImGuiWindowFlags_Popup)) return;
        ImGui::FocusWindow(ring.window);
    }

    const int count = static_cast<int>(ring.ids.size());
    int current = -1;
    if (!g.NavDisableHighlight && !coming_back) {
        for (int i = 0; i < count; ++i) {
            if (ring.ids[static_cast<std::size_t>(i)] == g.NavId) current = i;
        }
    }
    int next = 0;
    if (io.KeyShift) {
        next = current <= 0 ? count - 1 : current - 1;
    } else {
        next = current < 0 ? 0 : (current + 1) % count;
    }
    ImGui::NavMoveRequestCancel();  // ImGui's own answer to this Tab
    ImGui::SetFocusID(ring.ids[static_cast<std::size_t>(next)], ring.window);
    g.NavDisableHighlight = false;
}

Interaction interact(const Rect& rect, std::string_view id_text) {
    Interaction result;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
    const ImRect bb(rect.min, rect.max);
    // Inputable makes the item a stop of Tab: ImGui 1.86 tabs only between
    // those. A Tab that lands here asks for "input", which a button ignores;
    // from then on the focus is the user's.
    if (!ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_Inputable)) return result;
    ImGuiContext& g = *GImGui;
    if (g.NavActivateInputId == id) g.NavDisableHighlight = false;
    if (ring.open && ring.window == window) ring.ids.push_back(id);

    // Keyboard focus follows the toolkit's navigation (Tab, arrows, a click).
    // Hover means the pointer alone, so a focused button does not look hovered.
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_NoHoveredOnFocus);

    // ImGui hands the navigation focus to the first item of a window that
    // appears, unseen; only a focus the user moved there counts, or Enter
    // would click whatever button happens to come first.
    result.focused = ImGui::IsItemFocused() && !g.NavDisableHighlight;
    // The toolkit's navigation activates on Space only, once per press; a
    // push button here also answers Enter, and key repeats of both.
    bool by_key = false;
    if (result.focused) {
        for (ImGuiKey key : kActivationKeys) {
            const int index = ImGui::GetKeyIndex(key);
            if (index >= 0 && ImGui::IsKeyPressed(index, true)) by_key = true;
        }
    }
    result.clicked = pressed || by_key;
    if (result.clicked && gate.open && gate.from) {
        // A pointer click ends with the button's release; any other comes
        // from a key (the toolkit's navigation answers Space itself).
        const bool by_pointer = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        const Clock::time_point began = by_pointer ? gate.pointer_pressed : gate.key_pressed;
        if (began < *gate.from) result.clicked = false;
    }
    result.hovered = hovered;
    result.held = held;
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return result;
}

}  // namespace ostrel::gui
