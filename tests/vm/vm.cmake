# One test a machine; they boot side by side. The plain tree only: the sanitizers test the
# same sequences on files, and a guest of each build would double the longest tests.
# SPDX-License-Identifier: MIT
if(NOT DISPKIT_SANITIZE)
  add_executable(vm_pty_answer ${CMAKE_CURRENT_LIST_DIR}/pty_answer.cpp)
  set_target_properties(vm_pty_answer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  foreach(machine pc-std pc-cirrus q35)
    add_test(NAME vm.${machine} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/vm.sh ${CMAKE_BINARY_DIR} ${machine})
    # Software emulation takes minutes; 77 is the one-line skip where no emulator can be had.
    set_tests_properties(vm.${machine} PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77 PROCESSORS 2 LABELS vm)
  endforeach()
endif()
