# The register view on the board: its window offscreen, and vboard view run as a process.
# SPDX-License-Identifier: MIT
if(TARGET dispkit_view AND TARGET Qt6::Test)
  dispkit_test(board_view_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_view_test.cpp
    LIBS dispkit_board_view dispkit_view Qt6::Test
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  add_dependencies(board_view_test vboard dispkit_view_plugin)

  # In a real X server: Xvfb and xdotool, skipped when they are not installed. Qt's X platform
  # leaves one libdbus allocation at exit, in the test and in vboard: the sanitizers are told.
  dispkit_test(board_view_x_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_view_x_test.cpp
    LIBS dispkit_board_view dispkit_view Qt6::Test
    ENVIRONMENT LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/data/x_server_leaks.supp:print_suppressions=0)
  add_dependencies(board_view_x_test vboard dispkit_view_plugin)
endif()
