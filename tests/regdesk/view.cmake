# regdesk view: the window offscreen over a session with regagent run as a process, and regdesk view as a process.
# SPDX-License-Identifier: MIT
if(TARGET dispkit_view AND TARGET Qt6::Test)
  dispkit_test(regdesk_view_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/desk_view_test.cpp
    LIBS regdesk_view dispkit_view dispkit_board Qt6::Test
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  add_dependencies(regdesk_view_test regagent regdesk cetlstub)  # both run as processes too
endif()
