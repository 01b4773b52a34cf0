# SPDX-License-Identifier: MIT
# The one time stamp that every artefact carries, DELAY_SOURCE_DATE_EPOCH:
# SOURCE_DATE_EPOCH when it is set, else the time of the last commit, else
# the time an unpacked source archive recorded, else now. Only the packages
# and the PE header need it, so configuring never fails for want of it.

set(from "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(DELAY_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
    set(from "the SOURCE_DATE_EPOCH environment variable")
endif()

# Only the tree's own git data counts: a source archive unpacked inside some
# other checkout must not take that checkout's time.
if(NOT from AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    find_package(Git QUIET)
    if(NOT Git_FOUND)
        message(STATUS "git is not installed: the time of the last commit is unknown")
    else()
        execute_process(COMMAND ${GIT_EXECUTABLE} -c log.showSignature=false log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            RESULT_VARIABLE status
            OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_VARIABLE git_error ERROR_STRIP_TRAILING_WHITESPACE)
        if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
            set(DELAY_SOURCE_DATE_EPOCH ${commit_time})
            set(from "the last commit")
            # A new commit moves HEAD, the branch it names, or both: the next
            # build configures again and takes the new time.
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --symbolic-full-name HEAD
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                    --git-path HEAD --git-path logs/HEAD --git-path packed-refs --git-path ${branch}
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE git_files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            string(REPLACE "\n" ";" git_files "${git_files}")
            foreach(file IN LISTS git_files)
                if(EXISTS ${file} AND NOT IS_DIRECTORY ${file})
                    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
                endif()
            endforeach()
        else()
            # For example a checkout owned by another user, which git refuses
            # to read; its protection stays as it is.
            string(REGEX REPLACE "\n.*" "" git_error "${git_error}")
            message(STATUS "git cannot give the time of the last commit: ${git_error}")
        endif()
    endif()
endif()

if(NOT from AND EXISTS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH)
    file(STRINGS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH DELAY_SOURCE_DATE_EPOCH LIMIT_COUNT 1)
    set(from "the file SOURCE_DATE_EPOCH")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
        CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH)
endif()

if(NOT from)
    string(TIMESTAMP DELAY_SOURCE_DATE_EPOCH %s UTC)
    set(from "the current time: neither git nor a SOURCE_DATE_EPOCH file gave one")
endif()

if(NOT DELAY_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: '${DELAY_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Time stamp of the artefacts: ${DELAY_SOURCE_DATE_EPOCH}, from ${from}")
