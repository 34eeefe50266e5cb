# The virtual board: image, device models, backend and vboard (run as a second process).
# SPDX-License-Identifier: MIT
dispkit_test(board_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_image_test.cpp ${CMAKE_CURRENT_LIST_DIR}/smbus_model_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pci_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vboard_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/board_snapshot_test.cpp
  LIBS dispkit_board)
# vboard and zanrik run as second processes on the test's board.
add_dependencies(board_test vboard zanrik)
