#include "gui/mockup.h"

#include <array>

#include "gui/cards/layout.h"
#include "gui/cards/style.h"
#include "gui/theme.h"

namespace ostrel::gui {

namespace {

// Half of a 1 GiB download at 15 MiB/s; it never moves, so the bar stays
// half full.
constexpr DownloadProgress kMadeUpProgress{536'870'912, 1'073'741'824, 15'728'640.0};

constexpr std::string_view kMadeUpError =
    "Cannot connect to server (connection refused). No Ostrel snapshot is installed.\n\n"
    "Please check your internet connection and try again.";

constexpr std::string_view kMadeUpInstalled = "6.0.0 (snapshot 41)";
constexpr std::string_view kChangelogPage = "https://www.ostrel.example/changelog";

ReleaseInfo made_up_offer(const std::string& version) {
    ReleaseInfo offer;
    offer.version = version;
    offer.changelog_url = std::string(kChangelogPage);
    return offer;
}

// The one list of the made-up states: each scenario with its selector text
// and the state it shows, in panel order.
struct Scenario {
    MockupScenario id;
    std::string_view name;
    AppState (*state)(const std::string& version);
};
using V = const std::string&;
constexpr std::array<Scenario, kMockupScenarioCount> kScenarios{{
    {MockupScenario::Checking, "Checking", [](V) -> AppState { return state::Checking{}; }},
    {MockupScenario::Downloading, "Downloading",
     [](V version) -> AppState { return state::Downloading{version, kMadeUpProgress}; }},
    {MockupScenario::Extracting, "Extracting", [](V version) -> AppState { return state::Installing{version}; }},
    {MockupScenario::Launching, "Launching", [](V version) -> AppState { return state::Launching{version}; }},
    {MockupScenario::Offline, "Offline", [](V version) -> AppState { return state::Offline{version}; }},
    {MockupScenario::UpToDate, "Up-to-date", [](V version) -> AppState { return state::UpToDate{version}; }},
    {MockupScenario::Error, "Error", [](V) -> AppState { return state::Error{std::string(kMadeUpError)}; }},
    {MockupScenario::UpdatingLauncher, "Updating launcher",
     [](V version) -> AppState { return state::UpdatingLauncher{version, kMadeUpProgress}; }},
    {MockupScenario::UpdateFailed, "Update failed",
     [](V) -> AppState { return state::LauncherUpdateFailed{"checksum mismatch"}; }},
    {MockupScenario::UpdateAvailable, "Update available",
     [](V version) -> AppState {
         return state::UpdateAvailable{made_up_offer(version), std::string(kMadeUpInstalled)};
     }},
}};

// The list is indexed by the enum's value.
constexpr bool scenarios_in_enum_order() {
    for (std::size_t i = 0; i < kScenarios.size(); ++i) {
        if (static_cast<std::size_t>(kScenarios[i].id) != i) return false;
    }
    return true;
}
static_assert(scenarios_in_enum_order());

const Scenario& scenario_of(MockupScenario id) {
    const auto index = static_cast<std::size_t>(id);
    return kScenarios[index < kScenarios.size() ? index : 0];
}

// One row of items, left to right, that starts a new line when the next
// item does not fit in what is left of the current one. Items stand centred
// in a line as high as the toolkit's interactive widgets.
class WrappingRow {
public:
    WrappingRow(ImVec2 min, ImVec2 max, float spacing) : min_(min), max_(max), spacing_(spacing), cursor_(min) {}

    // The top left corner for an item of `size`; the cursor moves past it.
    ImVec2 place(ImVec2 size) {
        if (cursor_.x > min_.x && cursor_.x + size.x > max_.x) new_line();
        const ImVec2 at{cursor_.x, cursor_.y + (kInteractHeight - size.y) * 0.5f};
        cursor_.x += size.x + spacing_;
        return at;
    }

    // The top left corner for an item of `size` at the right end of the
    // current line, or of a new one when it does not fit after the cursor.
    ImVec2 place_right(ImVec2 size) {
        if (cursor_.x > min_.x && cursor_.x + size.x > max_.x) new_line();
        const ImVec2 at{max_.x - size.x, cursor_.y + (kInteractHeight - size.y) * 0.5f};
        cursor_.x = max_.x + spacing_;
        return at;
    }

private:
    void new_line() {
        cursor_.x = min_.x;
        cursor_.y += kInteractHeight + kItemSpacingY;
    }

    ImVec2 min_;
    ImVec2 max_;
    float spacing_;
    ImVec2 cursor_;
};

Rect rect_at(ImVec2 at, ImVec2 size) { return Rect{at, {at.x + size.x, at.y + size.y}}; }

void small_label(WrappingRow& row, const char* text, ImU32 colour) {
    ImGui::PushFont(text_style_font(TextStyle::Small));
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 at = row.place(size);
    log_item(DrawnItem::Kind::Text, text, rect_at(at, size));
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// A thin vertical line across the line's height, in the style's colour for
// separators.
void separator(WrappingRow& row) {
    const ImVec2 at = row.place({1.0f, kInteractHeight});
    paint_column_line(ImGui::GetWindowDrawList(), at.x, at.y, at.y + kInteractHeight,
                      ImGui::GetColorU32(ImGuiCol_Separator));
}

// One entry of a selector: highlighted while `field` holds `value`; a click
// sets it at once. The entry is as wide as its text; the toolkit widens the
// highlight by half the item spacing on each side, so neighbours meet
// without a gap and all twenty entries fit the panel's two lines.
template <class T>
void entry(WrappingRow& row, const char* text, T value, T& field) {
    const ImVec2 size{ImGui::CalcTextSize(text).x, kInteractHeight};
    const ImVec2 at = row.place(size);
    ImGui::SetCursorScreenPos(at);
    const bool selected = field == value;
    // The selection fill is the same light blue in both themes; the dark
    // theme's light text would vanish on it, so a selected entry reads in
    // the light theme's text colour.
    if (selected) ImGui::PushStyleColor(ImGuiCol_Text, to_u32(theme_colours(false).text));
    const bool clicked = ImGui::Selectable(text, selected, 0, size);
    if (selected) ImGui::PopStyleColor();
    if (clicked) field = value;
    log_item(DrawnItem::Kind::Selectable, text, rect_at(at, size),
             selected ? theme_colours(style_is_dark()).selection : Rgb{});
}

}  // namespace

AppState mockup_state(MockupScenario scenario, const std::string& version) {
    return scenario_of(scenario).state(version);
}

bool mockup_dark(MockupTheme theme_override, platform::SystemTheme system) {
    switch (theme_override) {
        case MockupTheme::Light: return false;
        case MockupTheme::Dark: return true;
        case MockupTheme::System: break;
    }
    return system == platform::SystemTheme::dark;
}

bool escape_pressed() {
    const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
    return escape >= 0 && ImGui::IsKeyPressed(escape, true);
}

bool mockup_panel(ImU32 label_colour, bool& imagej_mode, MockupTheme& theme_override,
                  MockupScenario& mockup_scenario) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    WrappingRow row(min, {min.x + avail.x, min.y + avail.y}, kMockupItemSpacing);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {kMockupItemSpacing, kItemSpacingY});
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, {0.5f, 0.5f});

    // Strong text would take the style's strong colour; the label colour
    // given here wins over it, as for every label of the panel.
    small_label(row, "MOCKUP", label_colour);
    separator(row);

    small_label(row, "State", label_colour);
    for (const Scenario& s : kScenarios) entry(row, s.name.data(), s.id, mockup_scenario);
    separator(row);

    small_label(row, "Theme", label_colour);
    entry(row, "System", MockupTheme::System, theme_override);
    entry(row, "Light", MockupTheme::Light, theme_override);
    entry(row, "Dark", MockupTheme::Dark, theme_override);
    separator(row);

    small_label(row, "Mode", label_colour);
    entry(row, "Ostrel", false, imagej_mode);
    entry(row, "ImageJ", true, imagej_mode);

    const ImVec2 close_text = ImGui::CalcTextSize("Close");
    const ImVec2 close_size{close_text.x + 2.0f * ImGui::GetStyle().FramePadding.x, kInteractHeight};
    const ImVec2 close_at = row.place_right(close_size);
    ImGui::SetCursorScreenPos(close_at);
    const bool close = ImGui::Button("Close", close_size);
    log_item(DrawnItem::Kind::Button, "Close", rect_at(close_at, close_size));

    ImGui::PopStyleVar(2);
    return close;
}

}  // namespace ostrel::gui
