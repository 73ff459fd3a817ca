#pragma once
// Dear ImGui without a window or renderer, as the headless tests run it: one
// context, made current for its owner's lifetime, with a display of the
// given size, frames of 1/60 s and no ini or log file.

#include <imgui.h>

namespace ostrel::test {

class HeadlessContext {
public:
    explicit HeadlessContext(ImVec2 display);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

private:
    ImGuiContext* context_;
};

// Builds the current context's font atlas, as a renderer does before a
// frame, and gives it a texture id that nothing draws.
void build_font_atlas();

}  // namespace ostrel::test
