# The command loop's libFuzzer target, built with clang apart from the g++ tree, with a corpus replay and a bounded run.
#
# Registered in the plain tree only: the target carries its own ASan and UBSan, so the
# sanitizer tree would only run the same 30 seconds again.
find_program(DISPKIT_CLANGXX NAMES clang++ clang++-14)
if(DISPKIT_CLANGXX AND NOT DISPKIT_SANITIZE AND NOT DEFINED DISPKIT_LIBFUZZER_WORKS)
  # clang without its libFuzzer runtime cannot link the target: find out once, here.
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe}.cpp "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${DISPKIT_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(DISPKIT_LIBFUZZER_WORKS ON CACHE BOOL "clang links libFuzzer targets")
  else()
    set(DISPKIT_LIBFUZZER_WORKS OFF CACHE BOOL "clang links libFuzzer targets")
    message(STATUS "regagent_fuzz is not built: ${DISPKIT_CLANGXX} cannot link a libFuzzer target (libclang-rt-dev missing?)")
  endif()
endif()
if(DISPKIT_CLANGXX AND NOT DISPKIT_SANITIZE AND DISPKIT_LIBFUZZER_WORKS)
  set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
  set(fuzz_sources
    ${fuzz_dir}/fuzz_command_loop.cpp ${fuzz_dir}/fuzz_platform.cpp
    ${CMAKE_SOURCE_DIR}/regagent/command_loop.cpp ${CMAKE_SOURCE_DIR}/regagent/register_access.cpp
    ${CMAKE_SOURCE_DIR}/regagent/device_table.cpp ${CMAKE_SOURCE_DIR}/regagent/identity_table.cpp
    ${CMAKE_SOURCE_DIR}/buses/smbus_host.cpp)
  file(GLOB fuzz_headers ${CMAKE_SOURCE_DIR}/regagent/include/regagent/*.h ${fuzz_dir}/*.h ${CMAKE_SOURCE_DIR}/buses/include/buses/smbus_host.h ${CMAKE_SOURCE_DIR}/protocol/include/protocol/*.h
       ${CMAKE_SOURCE_DIR}/platform/include/platform/ce.h ${CMAKE_SOURCE_DIR}/platform/include/platform/board_ports.h
       ${CMAKE_SOURCE_DIR}/platform/include/platform/transport_stream.h
       ${CMAKE_SOURCE_DIR}/board/include/board/board_registers.h)
  set(fuzz_binary ${CMAKE_BINARY_DIR}/bin/regagent_fuzz)
  add_custom_command(OUTPUT ${fuzz_binary}
    COMMAND ${DISPKIT_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR}/platform/include -I${CMAKE_SOURCE_DIR}/regagent/include -I${CMAKE_SOURCE_DIR}/buses/include -I${CMAKE_SOURCE_DIR}/board/include -I${CMAKE_SOURCE_DIR}/protocol/include ${fuzz_sources} -o ${fuzz_binary}
    DEPENDS ${fuzz_sources} ${fuzz_headers}
    COMMENT "Building the libFuzzer target regagent_fuzz with clang"
    VERBATIM)
  add_custom_target(regagent_fuzz ALL DEPENDS ${fuzz_binary})
  add_test(NAME regagent_fuzz_replay COMMAND ${fuzz_binary} -runs=0 ${fuzz_dir}/corpus)
  # New inputs go to the build tree; the seed corpus in the source tree stays as committed.
  add_test(NAME regagent_fuzz_run
    COMMAND sh -c "mkdir -p '${CMAKE_BINARY_DIR}/fuzz/regagent' && exec '${fuzz_binary}' -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${CMAKE_BINARY_DIR}/fuzz/regagent' '${fuzz_dir}/corpus'")
  set_tests_properties(regagent_fuzz_replay regagent_fuzz_run PROPERTIES TIMEOUT 120)
endif()
