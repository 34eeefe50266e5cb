# The QE4470 encoder's frames: on the recording test double, and on the virtual board decoded by sigrok-cli.
# SPDX-License-Identifier: MIT
dispkit_test(encoder_serial_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_serial_test.cpp LIBS dispkit_buses dispkit_board)
dispkit_test(encoder_serial_board_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_serial_board_test.cpp
  LIBS dispkit_buses dispkit_board)
