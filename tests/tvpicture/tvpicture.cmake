# tvpicture: encoder transactions and the picture model on the test double; the transactions,
# the dialog and its registry values on the virtual board.
# SPDX-License-Identifier: MIT
dispkit_test(tvpicture_encoder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tv_encoder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_settings_test.cpp LIBS tvpicture_lib dispkit_board)
dispkit_test(tvpicture_board_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tv_board_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tv_dialog_test.cpp LIBS tvpicture_lib dispkit_board)
# The board test runs the program itself as a second process on the same board.
add_dependencies(tvpicture_board_test tvpicture)
