# SPDX-License-Identifier: MIT
# What the tree of a row of tools/platforms.txt hands out, its
# DELAY_PLATFORM_ARTEFACT, the target binary_archive: a stripped install
# under one top folder, packed by its kind's script in packaging/, in the
# tree's folder "archive": packaging/KIND/pack.cmake. For Windows a .zip of
# delay.exe, a text on using it from cmd and the license, both texts with the
# line ends every Windows editor shows; for a static Linux program a .tar.xz
# of bin/delay, its manual page and the license, laid out to unpack into a
# prefix such as /usr/local. Other trees pack nothing.
if(NOT DELAY_PLATFORM_NAME)
    return()
endif()
string(REPLACE VERSION ${PROJECT_VERSION} artefact ${DELAY_PLATFORM_ARTEFACT})
if(artefact MATCHES "^(.*)\\.(zip|tar\\.xz)$")
    set(DELAY_ARCHIVE_TOP ${CMAKE_MATCH_1})
else()
    message(FATAL_ERROR "${DELAY_PLATFORM_NAME}: a tree packs a .zip or a .tar.xz, not ${artefact}")
endif()
if(WIN32)
    configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(doc/windows-readme.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
endif()

set(DELAY_ARCHIVE ${PROJECT_BINARY_DIR}/archive/${artefact})
add_custom_target(binary_archive
    COMMAND ${CMAKE_COMMAND}
        -DOUTPUT=${DELAY_ARCHIVE}
        -DSOURCE_DATE_EPOCH=${DELAY_SOURCE_DATE_EPOCH}
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DTOP=${DELAY_ARCHIVE_TOP}
        -P ${PROJECT_SOURCE_DIR}/packaging/${DELAY_PLATFORM_KIND}/pack.cmake
    COMMENT "Packing ${DELAY_ARCHIVE}"
    VERBATIM)
add_dependencies(binary_archive delay)
