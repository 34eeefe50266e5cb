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
# vboard and regdesk load the register view from there in the same way.
if(TARGET dispkit_view_plugin)
  install(TARGETS dispkit_view_plugin LIBRARY DESTINATION lib/dispkit)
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

# The installed README sits beside the pages (share/doc/dispkit holds what docs/ holds), so its
# links lose their docs/ and point at the installed licence; a link into the source tree
# alone becomes plain text.
file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
string(REPLACE "](docs/" "](" readme "${readme}")
string(REPLACE "[LICENSE](LICENSE)" "[copyright](copyright)" readme "${readme}")
string(REPLACE "[CONTRIBUTING.md](CONTRIBUTING.md)" "CONTRIBUTING.md in the source tree" readme "${readme}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/README.md "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.md ${CMAKE_SOURCE_DIR}/NEWS.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The changelog names the packager, so cpack writes it as it packs (packaging/cpack-project.cmake);
# a plain install has none until a package was made.
set(DISPKIT_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${DISPKIT_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
# The info-level lintian tags the package keeps, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME dispkit)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dispkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "engineering tools for a display board, with a virtual board")
# Wrapped as Debian wants it (under 80 columns); CPack adds the leading blank of each line.
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/packaging/description.txt)
# The maintainer is found when cpack runs (DEBFULLNAME and DEBEMAIL, else the git identity);
# this setting overrides both. A placeholder address is refused, never made up.
set(DISPKIT_MAINTAINER "" CACHE STRING "The Debian package's maintainer, NAME <ADDRESS>")
set(CPACK_DISPKIT_MAINTAINER "${DISPKIT_MAINTAINER}")
set(CPACK_DISPKIT_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_DISPKIT_CHANGELOG ${DISPKIT_CHANGELOG})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/finish-deb.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The library dependencies (libsodium, Qt for the window plugin) come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug information stays in the build tree; the package carries stripped programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sigrok-cli, pciutils, bash-completion")
include(CPack)
