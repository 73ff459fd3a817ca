# The launcher window's screens: the button widget, the progress row and
# its formatters, the update card and the status card. They draw with Dear
# ImGui into whatever window the caller has begun; no GLFW or OpenGL here.
# Fonts and icon records come from the look library (app.cmake).
add_library(ostrel_gui_cards STATIC
  cards/format.cpp
  cards/layout.cpp
  cards/style.cpp
  cards/interact.cpp
  cards/spinner.cpp
  cards/icon_text_button.cpp
  cards/progress_row.cpp
  cards/update_card.cpp
  cards/status_card.cpp)
target_link_libraries(ostrel_gui_cards
  PUBLIC ostrel_gui_look ostrel_gui_shell ostrel_messages ostrel_release ostrel_settings ostrel_platform
         PkgConfig::IMGUI)
