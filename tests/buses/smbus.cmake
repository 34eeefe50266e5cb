# SMBus host transactions on the recording test double.
# SPDX-License-Identifier: MIT
dispkit_test(buses_smbus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smbus_host_test.cpp LIBS dispkit_buses dispkit_board)
