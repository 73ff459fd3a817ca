# The install job as a command, for bench/install.sh.
add_executable(ostrel-install-bench ${CMAKE_CURRENT_LIST_DIR}/install_tool.cpp)
target_link_libraries(ostrel-install-bench PRIVATE ostrel_install)
