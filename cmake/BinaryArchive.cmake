# SPDX-License-Identifier: MIT
# What the tree of a platform hands out (DELAY_PLATFORM, a row of
# tools/platforms.txt), the target binary_archive: a stripped install under
# one top folder, packed into the row's artefact, in the tree's folder
# "archive". For Windows a .zip of delay.exe, a text on using it from cmd
# and the license, both texts with the line ends every Windows editor shows
# (cmake/packaging/zip.cmake); for a static Linux program a .tar.xz of
# bin/delay, its manual page and the license, laid out to unpack into a
# prefix such as /usr/local (cmake/packaging/tarball.cmake). Other trees
# pack nothing: Debian's tools make the .debs (debian/).
if(NOT DELAY_PLATFORM)
    return()
endif()
include(cmake/Platform.cmake)
delay_platform(${DELAY_PLATFORM})
string(REPLACE VERSION ${PROJECT_VERSION} artefact ${DELAY_PLATFORM_ARTEFACT})
if(artefact MATCHES "^(.*)\\.(zip|tar\\.xz)$")
    set(DELAY_ARCHIVE_TOP ${CMAKE_MATCH_1})
else()
    message(FATAL_ERROR "${DELAY_PLATFORM}: a tree packs a .zip or a .tar.xz, not ${artefact}")
endif()
if(WIN32)
    set(script zip)
    configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(doc/windows-readme.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
    set(script tarball)
endif()

set(DELAY_ARCHIVE ${PROJECT_BINARY_DIR}/archive/${artefact})
add_custom_target(binary_archive
    COMMAND ${CMAKE_COMMAND}
        -DOUTPUT=${DELAY_ARCHIVE}
        -DSOURCE_DATE_EPOCH=${DELAY_SOURCE_DATE_EPOCH}
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DTOP=${DELAY_ARCHIVE_TOP}
        -P ${PROJECT_SOURCE_DIR}/cmake/packaging/${script}.cmake
    COMMENT "Packing ${DELAY_ARCHIVE}"
    VERBATIM)
add_dependencies(binary_archive delay)

# A Windows program also has its Windows Installer package, where the table
# has one for its machine: the same delay.exe, packed by
# cmake/packaging/msi.cmake. DELAY_MSI_COMMAND packs one of another version.
if(WIN32)
    delay_platform_exists(msi-${DELAY_PLATFORM_MACHINE} has_msi)
endif()
if(has_msi)
    delay_platform(msi-${DELAY_PLATFORM_MACHINE})
    string(REPLACE VERSION ${PROJECT_VERSION} DELAY_MSI ${DELAY_PLATFORM_ARTEFACT})
    set(DELAY_MSI ${PROJECT_BINARY_DIR}/archive/${DELAY_MSI})
    math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
    # Its options end with those of the package: -DOUTPUT=... -DVERSION=...
    set(DELAY_MSI_COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DATE_EPOCH=${DELAY_SOURCE_DATE_EPOCH}
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DNAME=${DELAY_PLATFORM_NAME}
        -DBITS=${bits})
    add_custom_command(TARGET binary_archive POST_BUILD
        COMMAND ${DELAY_MSI_COMMAND} -DOUTPUT=${DELAY_MSI} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/packaging/msi.cmake
        COMMENT "Packing ${DELAY_MSI}"
        VERBATIM)
endif()
