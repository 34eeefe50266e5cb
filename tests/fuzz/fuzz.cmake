# libFuzzer targets, built with clang apart from the g++ tree: dispkit_add_fuzz_target() and its corpus replay.
# SPDX-License-Identifier: MIT
#
# A target is compiled from source with clang (the g++ tree's libraries carry no coverage
# instrumentation), with its own ASan and UBSan: one clang job a source file, each with its
# header dependencies, so that the build stays parallel to its end and a change rebuilds only
# the objects it reaches, then one link. Its tests are registered in the
# plain tree only: the sanitizer tree would run the same binaries again. Each target also
# leaves build/fuzz/NAME.corpus naming its seed corpus, which `./kit fuzz` reads.
include_guard(GLOBAL)

find_program(DISPKIT_CLANGXX NAMES clang++ clang++-14)
if(DISPKIT_CLANGXX AND NOT DISPKIT_SANITIZE AND NOT DEFINED DISPKIT_LIBFUZZER_WORKS)
  # clang without its libFuzzer runtime cannot link a target: find out once, here.
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe}.cpp "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${DISPKIT_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(DISPKIT_LIBFUZZER_WORKS ON CACHE BOOL "clang links libFuzzer targets")
  else()
    set(DISPKIT_LIBFUZZER_WORKS OFF CACHE BOOL "clang links libFuzzer targets")
    message(STATUS "fuzz targets are not built: ${DISPKIT_CLANGXX} cannot link a libFuzzer target (libclang-rt-dev missing?)")
  endif()
endif()

# dispkit_add_fuzz_target(NAME <name> SOURCES <file>... CORPUS <dir> [LIBRARIES <target>...]
#                         [INCLUDES <dir>...] [HEADERS <file>...] [LIBS <-lfoo>...] [RUN_SECONDS <n>])
# LIBRARIES are g++ tree libraries whose sources and public include folders the target takes
# (so it follows their source lists); INCLUDES more include folders, HEADERS more files whose
# change rebuilds the target (the headers each source includes are watched already).
# Builds bin/<name> and registers <name>_replay (every seed once). RUN_SECONDS adds
# <name>_run, a bounded run whose new inputs go to the build tree, never to the seeds.
function(dispkit_add_fuzz_target)
  # Only cache entries here: the function is called from folders that did not include this file first.
  if(NOT DISPKIT_CLANGXX OR DISPKIT_SANITIZE OR NOT DISPKIT_LIBFUZZER_WORKS)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS;RUN_SECONDS" "SOURCES;LIBRARIES;INCLUDES;HEADERS;LIBS" ${ARGN})
  if(NOT F_NAME OR NOT F_SOURCES OR NOT F_CORPUS)
    message(FATAL_ERROR "dispkit_add_fuzz_target needs NAME, SOURCES and CORPUS")
  endif()
  set(sources ${F_SOURCES})
  set(include_dirs ${F_INCLUDES})
  foreach(library ${F_LIBRARIES})
    get_target_property(library_sources ${library} SOURCES)
    get_target_property(library_dir ${library} SOURCE_DIR)
    foreach(source ${library_sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${library_dir})
      list(APPEND sources ${source})
    endforeach()
    get_target_property(library_includes ${library} INTERFACE_INCLUDE_DIRECTORIES)
    if(library_includes)
      list(APPEND include_dirs ${library_includes})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES include_dirs)
  set(includes)
  foreach(dir ${include_dirs})
    list(APPEND includes -I${dir})
  endforeach()
  # The g++ tree's warnings but -Wsign-conversion (part of clang's -Wconversion): clang also
  # applies it to integer promotions (a uint8_t shifted left) that g++ lets pass.
  set(flags -std=c++20 -g -O1 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
            -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  set(objects)
  set(object_dir ${CMAKE_BINARY_DIR}/fuzz/objects/${F_NAME})
  foreach(source ${sources})
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
    set(object ${object_dir}/${relative}.o)
    cmake_path(GET object PARENT_PATH parent)
    file(MAKE_DIRECTORY ${parent})
    add_custom_command(OUTPUT ${object}
      COMMAND ${DISPKIT_CLANGXX} ${flags} -I${CMAKE_SOURCE_DIR}/platform/include ${includes}
              -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} ${F_HEADERS}
      DEPFILE ${object}.d
      COMMENT "Building ${relative} for the libFuzzer target ${F_NAME}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(binary ${CMAKE_BINARY_DIR}/fuzz/bin/${F_NAME})
  add_custom_command(OUTPUT ${binary}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz/bin
    COMMAND ${DISPKIT_CLANGXX} -fsanitize=fuzzer,address,undefined ${objects} ${F_LIBS} -o ${binary}
    DEPENDS ${objects}
    COMMENT "Linking the libFuzzer target ${F_NAME}"
    VERBATIM)
  add_custom_target(${F_NAME} ALL DEPENDS ${binary})
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}.corpus "${F_CORPUS}\n")
  add_test(NAME ${F_NAME}_replay COMMAND ${binary} -runs=0 ${F_CORPUS})
  set_tests_properties(${F_NAME}_replay PROPERTIES TIMEOUT 120)
  if(F_RUN_SECONDS)
    set(found ${CMAKE_BINARY_DIR}/fuzz/${F_NAME})
    add_test(NAME ${F_NAME}_run
      COMMAND sh -c "mkdir -p '${found}' && exec '${binary}' -max_total_time=${F_RUN_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${found}' '${F_CORPUS}'")
    set_tests_properties(${F_NAME}_run PROPERTIES TIMEOUT 120)
  endif()
endfunction()
