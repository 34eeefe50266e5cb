# Debian's hardening flags for the release tree, as dpkg-buildflags gives them to a package build.
# SPDX-License-Identifier: MIT
#
# Fortified libc calls, the stack protector, a read-only relocation table bound at start
# (relro, bindnow) and position-independent programs: what lintian looks for in a package's
# binaries. The sanitizer tree goes without: _FORTIFY_SOURCE and ASan intercept the same calls.
option(DISPKIT_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT DISPKIT_HARDENING OR DISPKIT_SANITIZE)
  return()
endif()

find_program(DISPKIT_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DISPKIT_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags is missing (apt-get install dpkg-dev; ./kit installs it), "
                      "or configure with -DDISPKIT_HARDENING=OFF")
endif()

# Run from the source folder: the file-prefix map it hands out is the folder it runs in.
function(dispkit_buildflags variable out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DISPKIT_DPKG_BUILDFLAGS} --get ${variable}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

dispkit_buildflags(CPPFLAGS cppflags)
dispkit_buildflags(CXXFLAGS cxxflags)
dispkit_buildflags(LDFLAGS ldflags)
string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ldflags}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${ldflags}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${ldflags}")

# PIE: the compiler's position-independent code is linked as such, not only compiled so.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
