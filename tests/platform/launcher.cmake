# The launcher, run as a real process: options, board creation, trace, exit codes.
# SPDX-License-Identifier: MIT
add_executable(launcher_probe launcher_probe.cpp)
target_link_libraries(launcher_probe PRIVATE dispkit_launch_window dispkit_launcher)
set_target_properties(launcher_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
dispkit_test(platform_launcher_test SOURCES launcher_test.cpp LIBS dispkit_board)
add_dependencies(platform_launcher_test launcher_probe regagent escprobe zanrik tvpicture qe4470v3)
if(TARGET dispkit_window_plugin)
  add_dependencies(platform_launcher_test dispkit_window_plugin)
endif()
target_compile_definitions(platform_launcher_test PRIVATE DISPKIT_VERSION="${PROJECT_VERSION}")
