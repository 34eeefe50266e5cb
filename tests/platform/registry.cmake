# Registry store and system services (debug output, _itow, Sleep, library loading).
# SPDX-License-Identifier: MIT
dispkit_test(platform_registry_test SOURCES registry_test.cpp LIBS dispkit_platform)
# The store's own rule of when one stat may stand in for reading the file.
target_include_directories(platform_registry_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/registry)

# The library-loading test loads this stand-in as libcetlstub.so from its own folder.
add_library(fake_cetlstub MODULE fake_cetlstub.cpp)
set_target_properties(fake_cetlstub PROPERTIES OUTPUT_NAME cetlstub
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_transport)
dispkit_test(platform_system_services_test SOURCES system_services_test.cpp LIBS dispkit_platform)
add_dependencies(platform_system_services_test fake_cetlstub)
target_compile_definitions(platform_system_services_test PRIVATE
  DISPKIT_FAKE_TRANSPORT_DIR="${CMAKE_CURRENT_BINARY_DIR}/fake_transport")
