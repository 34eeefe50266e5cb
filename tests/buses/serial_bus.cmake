# The serial bus bit engine, on the recording test double.
# SPDX-License-Identifier: MIT
dispkit_test(serial_bus_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_bus_engine_test.cpp LIBS dispkit_buses dispkit_board)
