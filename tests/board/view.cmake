# The register view on the board: its window offscreen, and vboard view run as a process.
if(TARGET dispkit_view AND TARGET Qt6::Test)
  dispkit_test(board_view_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_view_test.cpp
    LIBS dispkit_board_view dispkit_view Qt6::Test
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  add_dependencies(board_view_test vboard dispkit_view_plugin)

  # In a real X server: Xvfb and xdotool, skipped when they are not installed.
  dispkit_test(board_view_x_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_view_x_test.cpp
    LIBS dispkit_board_view dispkit_view Qt6::Test)
  add_dependencies(board_view_x_test vboard dispkit_view_plugin)
endif()
