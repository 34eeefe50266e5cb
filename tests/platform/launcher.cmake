# The launcher, run as a real process: options, board creation, trace, exit codes.
add_executable(launcher_probe launcher_probe.cpp)
target_link_libraries(launcher_probe PRIVATE dispkit_launch_window dispkit_launcher)
dispkit_test(platform_launcher_test SOURCES launcher_test.cpp LIBS dispkit_board)
add_dependencies(platform_launcher_test launcher_probe regagent escprobe)
target_compile_definitions(platform_launcher_test PRIVATE DISPKIT_VERSION="${PROJECT_VERSION}")
