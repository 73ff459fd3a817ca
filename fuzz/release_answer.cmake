# The release answer's reader and the settings parser share one JSON reader;
# one target drives both with the same bytes. Seeds: fuzz/seeds/release_answer.
ostrel_add_fuzzer(fuzz_release_answer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_release_answer.cpp
  LIBS ostrel_release ostrel_settings ostrel_json)
