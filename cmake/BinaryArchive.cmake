# SPDX-License-Identifier: MIT
# What a release tree hands out, the target binary_archive: a stripped
# install under one top folder delay-VERSION-SUFFIX, packed into
# DELAY_ARCHIVE, in the tree's folder "archive". For Windows a .zip of
# delay.exe, a text on using it from cmd and the license, both texts with
# the line ends every Windows editor shows (cmake/packaging/zip.cmake); for a
# static Linux program a .tar.xz of bin/delay, its manual page and the
# license, laid out to unpack into a prefix such as /usr/local
# (cmake/packaging/tarball.cmake), named by what uname -m prints there. A
# dynamic Linux build packs nothing: Debian's tools make its .deb (debian/).
if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(suffix win64)
    else()
        set(suffix win32)
    endif()
    set(script zip)
    set(extension zip)
    configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(doc/windows-readme.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
elseif(DELAY_STATIC)
    set(suffix linux-${CMAKE_SYSTEM_PROCESSOR})
    set(script tarball)
    set(extension tar.xz)
else()
    return()
endif()

set(DELAY_ARCHIVE_TOP ${PROJECT_NAME}-${PROJECT_VERSION}-${suffix})
set(DELAY_ARCHIVE ${PROJECT_BINARY_DIR}/archive/${DELAY_ARCHIVE_TOP}.${extension})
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
