# The cards are drawn headless: an ImGui context with a built font atlas, the
# fallback glyphs and no renderer; the tests read back what was laid out and
# feed input between frames.
ostrel_add_test(gui_cards_test
  SOURCES test_cards_format.cpp test_cards_button.cpp test_cards_progress.cpp test_cards_screens.cpp test_cards_text.cpp test_cards_harness.cpp fake_frame.cpp headless_context.cpp
  LIBS ostrel_gui_cards)
