# Archive extraction: zip and tar.gz inputs, each checked for writes outside
# the destination. Seeds: tests/archive/fixtures. Run with -handle_xfsz=0:
# the harness limits file sizes, and a write past the limit must fail, not
# end the run.
ostrel_add_fuzzer(fuzz_zip SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_zip.cpp LIBS ostrel_archive)
ostrel_add_fuzzer(fuzz_tar_gz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tar_gz.cpp LIBS ostrel_archive)
# The raw Deflate64 decoder alone, on every input. Seeds: fuzz/seeds/deflate64.
ostrel_add_fuzzer(fuzz_deflate64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_deflate64.cpp LIBS ostrel_archive)
