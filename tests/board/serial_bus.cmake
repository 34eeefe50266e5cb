# The serial bus model behind CR A0: line levels, the frame state machine, the targets, faults and capture.
# SPDX-License-Identifier: MIT
dispkit_test(serial_bus_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_bus_model_test.cpp
  LIBS dispkit_board dispkit_buses)
