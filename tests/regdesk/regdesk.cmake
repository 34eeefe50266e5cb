# regdesk: its command language, its commands against the agent's loop in-process, and the two programs together.
# SPDX-License-Identifier: MIT
dispkit_test(regdesk_commands_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/desk_commands_test.cpp LIBS regdesk_lib dispkit_board)
dispkit_test(regdesk_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/desk_session_test.cpp
             LIBS regdesk_lib regagent_lib dispkit_board)
dispkit_test(regdesk_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/desk_cli_test.cpp LIBS dispkit_transport dispkit_agent_protocol dispkit_board)
add_dependencies(regdesk_cli_test regdesk regagent cetlstub)
