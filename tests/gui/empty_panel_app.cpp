/*
 * Supplies an App whose every frame draws one empty window covering the main viewport's work area.
 * This gives window tests content with no behaviour of its own.
 */
#include "empty_panel_app.h"

#include <imgui.h>

namespace ostrel::gui {
namespace {

class EmptyPanelApp final : public App {
public:
    void update(FrameContext&) override {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        // These flags keep the panel fixed, unsaved to any ini file and never raised above other
        // windows.
        constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::Begin("central panel", nullptr, flags);
        ImGui::End();
    }
};

}  // namespace

std::unique_ptr<App> make_empty_panel_app() { return std::make_unique<EmptyPanelApp>(); }

}  // namespace ostrel::gui
