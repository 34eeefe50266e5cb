# escprobe: its escapes and debug line on the test double, and the program itself on the virtual board.
# SPDX-License-Identifier: MIT
dispkit_test(escprobe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/escprobe_test.cpp LIBS escprobe_lib dispkit_board)
dispkit_test(escprobe_board_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/escprobe_board_test.cpp LIBS dispkit_board)
add_dependencies(escprobe_board_test escprobe)
