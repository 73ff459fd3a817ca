/*
 * Creates the Dear ImGui context for a headless test and destroys it with its owner. It also
 * builds the font atlas the way a renderer would.
 */
#include "headless_context.h"

#include <cstdint>

namespace ostrel::test {

HeadlessContext::HeadlessContext(ImVec2 display) : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // Null file names stop ImGui from writing an ini or log file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
}

HeadlessContext::~HeadlessContext() { ImGui::DestroyContext(context_); }

void build_font_atlas() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the RGBA32 pixels is what builds the atlas; the pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
}

}  // namespace ostrel::test
