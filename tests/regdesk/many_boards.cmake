# regdesk serving a bench of boards: one command file on each, keys and names per board, the summary.
# SPDX-License-Identifier: MIT
dispkit_test(regdesk_boards_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/desk_boards_test.cpp
             LIBS dispkit_transport dispkit_agent_protocol dispkit_board)
add_dependencies(regdesk_boards_test regdesk regagent cetlstub)
