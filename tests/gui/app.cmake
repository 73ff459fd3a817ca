# The launcher window's application object, driven frame by frame without a
# window: ImGui headless, a fake clock, recorders in place of the jobs.
ostrel_add_test(gui_app_test
  SOURCES test_app_harness.cpp fake_frame.cpp headless_context.cpp test_app_messages.cpp test_app_actions.cpp test_app_timers.cpp
          test_app_create.cpp test_app_theme.cpp test_app_mockup.cpp
  LIBS ostrel_gui
  LABELS gui_app)

# The mock-up in a real window, driven with real input; its screenshots land
# in the build tree.
ostrel_add_test(gui_mockup_window_test
  SOURCES window_mockup_test.cpp headless_context.cpp
  LIBS ostrel_gui ostrel_x11_test_support ostrel_portal_test_support
  LABELS window NEEDS_LAUNCHER)
target_compile_definitions(gui_mockup_window_test PRIVATE OSTREL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")

# The program's own job starter, with a thread starter that fails.
ostrel_add_test(gui_default_jobs_test
  SOURCES test_default_jobs.cpp test_app_harness.cpp fake_frame.cpp headless_context.cpp
  LIBS ostrel_gui_app
  LABELS gui_app)
