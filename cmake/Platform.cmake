# SPDX-License-Identifier: MIT
# Reads tools/platforms.txt, the table of every program a release hands out,
# for the toolchain files and the archive of a tree.
set(DELAY_PLATFORM_TABLE ${CMAKE_CURRENT_LIST_DIR}/../tools/platforms.txt)

# delay_platform(NAME): sets DELAY_PLATFORM_<COLUMN> (NAME, ARTEFACT, MACHINE,
# ...) in the caller's scope to the fields of the row NAME; stops where the
# table has none.
function(delay_platform name)
    if(NOT name)
        message(FATAL_ERROR "Set DELAY_PLATFORM to a platform of ${DELAY_PLATFORM_TABLE}: a preset does")
    endif()
    # An edited row configures the trees again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DELAY_PLATFORM_TABLE})
    file(STRINGS ${DELAY_PLATFORM_TABLE} lines REGEX "^[^# ]")
    list(POP_FRONT lines header)
    string(REGEX REPLACE "[ \t]+" ";" header "${header}")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
        list(GET fields 0 row)
        if(row STREQUAL name)
            foreach(column value IN ZIP_LISTS header fields)
                string(TOUPPER ${column} column)
                set(DELAY_PLATFORM_${column} ${value} PARENT_SCOPE)
            endforeach()
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "${DELAY_PLATFORM_TABLE} has no platform '${name}'")
endfunction()

# delay_platform_exists(NAME OUT): sets OUT to whether the table has a row NAME.
function(delay_platform_exists name out)
    file(STRINGS ${DELAY_PLATFORM_TABLE} rows REGEX "^${name}[ \t]")
    if(rows)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()
