# The console examples' reader and runner (tested on made-up pages), and one test per page of docs/ and the README.
# SPDX-License-Identifier: MIT
add_library(dispkit_console_examples STATIC ${CMAKE_CURRENT_LIST_DIR}/console_examples.cpp)
target_include_directories(dispkit_console_examples PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dispkit_console_examples PUBLIC dispkit_test_support)

dispkit_test(docs_console_examples_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_examples_test.cpp
             LIBS dispkit_console_examples)
add_dependencies(docs_console_examples_test vboard)

add_executable(docs_page_check ${CMAKE_CURRENT_LIST_DIR}/docs_page_check.cpp)
target_link_libraries(docs_page_check PRIVATE dispkit_console_examples)
set_target_properties(docs_page_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_definitions(docs_page_check PRIVATE DISPKIT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
# The pages call the programs by name; they are built before any page is checked.
add_dependencies(docs_page_check ${DISPKIT_PROGRAMS})

# A page added later is picked up at the next build.
file(GLOB doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
foreach(page ${CMAKE_SOURCE_DIR}/README.md ${doc_pages})
  file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${page})
  add_test(NAME docs_examples.${name} COMMAND docs_page_check ${page} ${name})
  set_tests_properties(docs_examples.${name} PROPERTIES TIMEOUT 300)
endforeach()
