# regagent's recorded sessions replayed, with regdesk as the agent's peer (tests/replay/agent_session.sh).
# SPDX-License-Identifier: MIT
dispkit_test(replay_agent_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_replay_test.cpp)
add_dependencies(replay_agent_test regagent regdesk cetlstub)
