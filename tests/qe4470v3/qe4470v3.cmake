# qe4470v3's dialog on the virtual board, driven through the dialog engine.
# SPDX-License-Identifier: MIT
dispkit_test(qe4470v3_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qe4470v3_test.cpp LIBS qe4470v3_lib dispkit_board)
