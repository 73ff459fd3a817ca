# The extraction front for bench/extract.sh.
add_executable(ostrel-extract-bench ${CMAKE_CURRENT_LIST_DIR}/extract_tool.cpp)
target_link_libraries(ostrel-extract-bench PRIVATE ostrel_archive)
