# What `cmake --install` puts under the prefix (programs, transport library, man pages, bash completion, docs) and the Debian package `./kit package` builds from it.
# SPDX-License-Identifier: MIT
include(GNUInstallDirs)

set(DISPKIT_PROGRAMS zanrik tvpicture regagent qe4470v3 escprobe vboard regdesk)
option(DISPKIT_MANPAGES "Build the programs' man pages from their --help with help2man" ON)

# The directories are fixed: regagent finds the transport library, and a dialog program its
# window front-end, at ../lib/dispkit beside its own binary, so bin/ and lib/dispkit/ must
# stay siblings under the prefix.
install(TARGETS ${DISPKIT_PROGRAMS} RUNTIME DESTINATION bin)
install(TARGETS cetlstub LIBRARY DESTINATION lib/dispkit)
if(TARGET dispkit_window_plugin)
  install(TARGETS dispkit_window_plugin LIBRARY DESTINATION lib/dispkit)
endif()

if(DISPKIT_MANPAGES)
  find_program(DISPKIT_HELP2MAN help2man)
  if(NOT DISPKIT_HELP2MAN)
    message(FATAL_ERROR "help2man is missing (apt-get install help2man; ./kit installs it), "
                        "or configure with -DDISPKIT_MANPAGES=OFF")
  endif()
  set(man_pages)
  foreach(program ${DISPKIT_PROGRAMS})
    set(include ${CMAKE_SOURCE_DIR}/packaging/man/${program}.h2m)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/make-man-page.sh ${CMAKE_BINARY_DIR}/bin ${program} ${include} ${page}
      DEPENDS ${program} ${include} ${CMAKE_SOURCE_DIR}/packaging/make-man-page.sh
      COMMENT "Writing the man page of ${program} from its --help"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(dispkit_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# One completion script serves all seven; bash-completion looks a command's script up by its name.
foreach(program ${DISPKIT_PROGRAMS})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/dispkit
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dispkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "engineering tools for the display board, with a virtual board")
set(CPACK_PACKAGE_DESCRIPTION
    "zanrik, tvpicture, qe4470v3, escprobe and regagent for the display board's registers, buses and display driver, regdesk on the desktop side of regagent, and vboard, the virtual board they run on by default.")
set(CPACK_PACKAGE_CONTACT "dispkit maintainers <dispkit@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The library dependencies (libsodium, Qt for the window plugin) come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug information stays in the build tree; the package carries stripped programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sigrok-cli, pciutils, bash-completion")
include(CPack)
