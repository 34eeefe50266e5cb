# The hardware backend on machines made of files, its interlocks run as processes, and a
# read-only look at this machine's own PCI tree.
# SPDX-License-Identifier: MIT
dispkit_test(hardware_backend_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hardware_backend_test.cpp
  LIBS dispkit_hardware dispkit_board regagent_lib)
dispkit_test(hardware_wait_watch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wait_watch_test.cpp LIBS dispkit_hardware)
dispkit_test(hardware_zanrik_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zanrik_session_test.cpp
  LIBS dispkit_hardware dispkit_board zanrik_lib)
dispkit_test(hardware_interlock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/interlock_test.cpp LIBS dispkit_board util)
add_dependencies(hardware_interlock_test zanrik qe4470v3 escprobe)
dispkit_test(hardware_real_sysfs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/real_sysfs_test.cpp
  LIBS dispkit_hardware dispkit_board)
dispkit_test(hardware_bus_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_data_test.cpp LIBS dispkit_hardware dispkit_board)
