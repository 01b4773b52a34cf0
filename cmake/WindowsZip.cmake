# SPDX-License-Identifier: MIT
# The .zip that a Windows user unpacks: delay.exe, a text on using it from
# cmd, and the license, both texts with the line ends every Windows editor
# shows. Packed by cmake/packaging/zip.cmake.
if(NOT WIN32)
    return()
endif()

# ld stamps the PE header with SOURCE_DATE_EPOCH, and with the time of the
# link when it is not set.
set_property(TARGET delay PROPERTY CXX_LINKER_LAUNCHER
    ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DELAY_SOURCE_DATE_EPOCH})

# Only the 32-bit program is handed out; the x86-64 build is tested, not packed.
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    return()
endif()

configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(doc/windows-readme.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)

add_package(windows_zip ${PROJECT_NAME}-${PROJECT_VERSION}-win32.zip zip.cmake
    DEPENDS delay
    DEFINES
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DTOP=${PROJECT_NAME}-${PROJECT_VERSION}-win32)
