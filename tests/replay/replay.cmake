# The replay: reading recorded traces, the backend behind the platform calls, and the recorded sessions replayed by the programs.
# SPDX-License-Identifier: MIT
dispkit_test(replay_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorded_trace_test.cpp ${CMAKE_CURRENT_LIST_DIR}/replay_backend_test.cpp
  LIBS dispkit_replay)
dispkit_test(replay_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_session_test.cpp)
add_dependencies(replay_session_test zanrik tvpicture qe4470v3 escprobe)
