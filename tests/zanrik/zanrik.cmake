# The register tuner, run whole from scripts on temporary virtual boards.
# SPDX-License-Identifier: MIT
dispkit_test(zanrik_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_script_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tuner_entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bus_feedback_test.cpp
  LIBS zanrik_lib dispkit_board)
