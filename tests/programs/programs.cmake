# The programs run as a user runs them: the first word of every line they write, and their exits.
# SPDX-License-Identifier: MIT
dispkit_test(programs_voice_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_test.cpp LIBS)
add_dependencies(programs_voice_test ${DISPKIT_PROGRAMS})
