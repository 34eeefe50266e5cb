# Read by cpack as it starts packing: the maintainer and the changelog, found at packing time.
# SPDX-License-Identifier: MIT
# The maintainer comes from the packager's environment when cpack runs, not when the tree was
# configured, as with Debian's own tools; the changelog names them as the entries' author.
execute_process(COMMAND sh ${CPACK_DISPKIT_SOURCE_DIR}/packaging/maintainer.sh "${CPACK_DISPKIT_MAINTAINER}"
                WORKING_DIRECTORY ${CPACK_DISPKIT_SOURCE_DIR}
                OUTPUT_VARIABLE maintainer ERROR_VARIABLE refusal RESULT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${refusal}")
endif()
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")

get_filename_component(changelog_dir ${CPACK_DISPKIT_CHANGELOG} DIRECTORY)
file(MAKE_DIRECTORY ${changelog_dir})
execute_process(COMMAND sh ${CPACK_DISPKIT_SOURCE_DIR}/packaging/make-changelog.sh
                        ${CPACK_DISPKIT_SOURCE_DIR}/NEWS.md ${CPACK_PACKAGE_VERSION} "${maintainer}"
                        ${CPACK_DISPKIT_CHANGELOG}
                ERROR_VARIABLE refusal RESULT_VARIABLE result ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${refusal}")
endif()
