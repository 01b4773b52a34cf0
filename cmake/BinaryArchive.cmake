# SPDX-License-Identifier: MIT
# What the tree of a program of the release hands out, DELAY_ARTEFACT, the
# target binary_archive: a stripped install under one top folder, the
# artefact's name without DELAY_ARCHIVE_SUFFIX (both from its preset),
# packed by its kind's packaging/DELAY_ARTEFACT_KIND/pack.cmake in
# the tree's folder "archive", with the notices of every library linked into
# the program (packaging/notices.sh), which its link's map names. Other
# trees pack nothing.
if(NOT DELAY_PLATFORM_NAME)
    return()
endif()
string(REPLACE VERSION ${PROJECT_VERSION} artefact ${DELAY_ARTEFACT})
string(LENGTH "${artefact}" length)
string(LENGTH "${DELAY_ARCHIVE_SUFFIX}" suffix_length)
math(EXPR top_length "${length} - ${suffix_length}")
if(top_length GREATER 0)
    string(SUBSTRING "${artefact}" ${top_length} -1 suffix)
endif()
if(NOT top_length GREATER 0 OR NOT suffix STREQUAL DELAY_ARCHIVE_SUFFIX)
    message(FATAL_ERROR "${DELAY_PLATFORM_NAME}: ${artefact} does not end with its kind's '${DELAY_ARCHIVE_SUFFIX}'")
endif()
string(SUBSTRING "${artefact}" 0 ${top_length} DELAY_ARCHIVE_TOP)
if(WIN32)
    configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(doc/windows-readme.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
endif()

set(DELAY_LINK_MAP ${PROJECT_BINARY_DIR}/delay.map)
target_link_options(delay PRIVATE "LINKER:-Map=${DELAY_LINK_MAP}")
set(DELAY_ARCHIVE ${PROJECT_BINARY_DIR}/archive/${artefact})
add_custom_target(binary_archive
    COMMAND ${CMAKE_COMMAND}
        -DOUTPUT=${DELAY_ARCHIVE}
        -DSOURCE_DATE_EPOCH=${DELAY_SOURCE_DATE_EPOCH}
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DTOP=${DELAY_ARCHIVE_TOP}
        -DMAP=${DELAY_LINK_MAP}
        -DPROGRAM=${DELAY_PLATFORM_NAME}
        -P ${PROJECT_SOURCE_DIR}/packaging/${DELAY_ARTEFACT_KIND}/pack.cmake
    COMMENT "Packing ${DELAY_ARCHIVE}"
    VERBATIM)
add_dependencies(binary_archive delay)
