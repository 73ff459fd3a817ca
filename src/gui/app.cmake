# The window's look and pictures: the theme with its fonts, and the embedded
# logos and icons as textures. The screens draw with both, so they sit in a
# library below the screens and the application object alike.
add_library(ostrel_gui_look STATIC
  theme.cpp
  fallback_glyphs.cpp
  icons.cpp)
target_link_libraries(ostrel_gui_look PUBLIC ostrel_gui_shell ostrel_assets ostrel_util PkgConfig::IMGUI)

# The window's content: the application object, its per-frame logic, the
# mock-up's panel and frame, and the seam to the screens (the cards library).
add_library(ostrel_gui STATIC
  launcher_app.cpp
  mockup.cpp
  create_app.cpp
  central_card.cpp)
target_link_libraries(ostrel_gui
  PUBLIC ostrel_gui_look ostrel_gui_cards ostrel_gui_shell ostrel_settings ostrel_paths ostrel_platform
         ostrel_messages ostrel_release ostrel_util PkgConfig::IMGUI)

# create_app with the real jobs and the real product start: what the
# program links. Tests link ostrel_gui and bring their own JobStarter; the
# one test of these jobs starts no thread.
add_library(ostrel_gui_app STATIC default_jobs.cpp)
target_link_libraries(ostrel_gui_app PUBLIC ostrel_gui ostrel_update_check ostrel_install)
