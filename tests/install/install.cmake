# cmake --install into a temporary prefix, the Debian package, and ./kit's own choices.
# SPDX-License-Identifier: MIT
set(install_test_sources ${CMAKE_CURRENT_LIST_DIR}/install_test.cpp)
# The package and the kit script are the same in both trees: checked in the plain one only.
if(NOT DISPKIT_SANITIZE)
  list(APPEND install_test_sources ${CMAKE_CURRENT_LIST_DIR}/package_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kit_test.cpp)
endif()
dispkit_test(install_test SOURCES ${install_test_sources} LIBS)
target_compile_definitions(install_test PRIVATE
  DISPKIT_BUILD_DIR="${CMAKE_BINARY_DIR}" DISPKIT_VERSION="${PROJECT_VERSION}")
# What it installs must be built first.
add_dependencies(install_test ${DISPKIT_PROGRAMS} cetlstub)
if(TARGET dispkit_window_plugin)
  add_dependencies(install_test dispkit_window_plugin dispkit_view_plugin)
  target_compile_definitions(install_test PRIVATE DISPKIT_WITH_WINDOW_PLUGIN=1)
endif()
if(TARGET dispkit_man_pages)
  add_dependencies(install_test dispkit_man_pages)
endif()
