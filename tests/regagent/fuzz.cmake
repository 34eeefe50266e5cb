# The command loop's libFuzzer target (tests/fuzz/fuzz.cmake builds it with clang), its corpus replay and a short bounded run.
# SPDX-License-Identifier: MIT
include(${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.cmake)
set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
file(GLOB fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/regagent/include/regagent/*.h ${fuzz_dir}/*.h
     ${CMAKE_SOURCE_DIR}/buses/include/buses/smbus_host.h ${CMAKE_SOURCE_DIR}/protocol/include/protocol/*.h
     ${CMAKE_SOURCE_DIR}/platform/include/platform/ce.h ${CMAKE_SOURCE_DIR}/platform/include/platform/board_ports.h
     ${CMAKE_SOURCE_DIR}/platform/include/platform/transport_stream.h
     ${CMAKE_SOURCE_DIR}/platform/include/platform/said_once.h
     ${CMAKE_SOURCE_DIR}/board/include/board/board_registers.h)
dispkit_add_fuzz_target(NAME regagent_fuzz
  SOURCES ${fuzz_dir}/fuzz_command_loop.cpp ${fuzz_dir}/fuzz_platform.cpp
          ${CMAKE_SOURCE_DIR}/regagent/command_loop.cpp ${CMAKE_SOURCE_DIR}/regagent/register_access.cpp
          ${CMAKE_SOURCE_DIR}/regagent/device_table.cpp
          ${CMAKE_SOURCE_DIR}/buses/smbus_host.cpp ${CMAKE_SOURCE_DIR}/platform/system/said_once.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/regagent/include ${CMAKE_SOURCE_DIR}/buses/include ${CMAKE_SOURCE_DIR}/board/include
           ${CMAKE_SOURCE_DIR}/protocol/include
  HEADERS ${fuzz_headers}
  CORPUS ${fuzz_dir}/corpus
  RUN_SECONDS 10)
