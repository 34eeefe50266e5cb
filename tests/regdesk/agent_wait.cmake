# regdesk's wait for agents: descriptors running out, floods of connections.
# SPDX-License-Identifier: MIT
dispkit_test(regdesk_agent_wait_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_wait_test.cpp LIBS regdesk_lib)
