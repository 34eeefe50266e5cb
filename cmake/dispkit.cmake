# Small helpers shared by every folder's CMakeLists.
# SPDX-License-Identifier: MIT

# dispkit_test(NAME SOURCES... LIBS ... [ENVIRONMENT VAR=VALUE...]): one GoogleTest executable,
# registered with CTest; ENVIRONMENT is set for each of its tests.
function(dispkit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} dispkit_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # A test folder's own headers sit beside its sources.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # The programs are in bin/, the tests and their helper programs in tests/.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    DISPKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DISPKIT_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    DISPKIT_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  set(properties TIMEOUT 300)
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  # Parameterised cases keep their own names; gtest's printout of the parameter is left out.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${properties})
endfunction()
