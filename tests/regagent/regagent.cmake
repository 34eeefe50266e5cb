# regagent: register access, detection and the device table on the virtual board; the command loop on a scripted stream.
# SPDX-License-Identifier: MIT
dispkit_test(regagent_access_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/register_access_test.cpp
             LIBS regagent_lib dispkit_board)
dispkit_test(regagent_loop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_loop_test.cpp LIBS regagent_lib dispkit_board)
dispkit_test(regagent_transport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_test.cpp LIBS cetlstub dispkit_transport dispkit_agent_protocol dispkit_board)
dispkit_test(regagent_bad_peer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bad_peer_test.cpp LIBS dispkit_transport dispkit_agent_protocol dispkit_board)
add_dependencies(regagent_bad_peer_test regagent cetlstub)
dispkit_test(regagent_scan_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_scan_test.cpp LIBS regagent_lib dispkit_board)
