# Run by cpack on the .deb it made: takes out what CPack adds that a Debian package must not hold.
# SPDX-License-Identifier: MIT
# CPack gives any package with a shared object under /usr/lib a postinst and postrm that run
# ldconfig, but the two libraries live in the private lib/dispkit, which the loader's cache
# never lists: the scripts would only slow every install. Its strip also keeps the .comment
# section (the compiler's name). The package is unpacked, mended, and packed again by dpkg-deb.
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(strip_program NAMES strip REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(root ${deb}.root)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND ${dpkg_deb} -R ${deb} ${root} COMMAND_ERROR_IS_FATAL ANY)

  foreach(script postinst postrm)
    if(EXISTS ${root}/DEBIAN/${script})
      file(READ ${root}/DEBIAN/${script} text)
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n[\t ]*ldconfig\nfi\n|[\t \n]" "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${script} does more than run ldconfig; it is left as it is:\n${text}")
      endif()
      file(REMOVE ${root}/DEBIAN/${script})
    endif()
  endforeach()

  file(GLOB_RECURSE binaries ${root}/usr/bin/* ${root}/usr/lib/dispkit/*)
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${strip_program} --remove-section=.comment ${binary} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()

  # The stripped files have new sums.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    file(MD5 ${root}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")

  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zxz -b ${root} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
