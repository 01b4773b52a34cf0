# SPDX-License-Identifier: MIT
# Packs the Windows .zip: installs the build under one top folder TOP, with
# the notices of the libraries linked into the program (NOTICES.txt), and has
# Info-ZIP pack it, entries sorted, without the extra fields that would carry
# the builder's user and group, and with its DOS times (local time, by the
# format's definition) taken in UTC.
# cmake -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -DBINARY_DIR=... -DTOP=... -DMAP=... -DPROGRAM=... -P pack.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../staging.cmake)
require(zip zip)

set(root ${BINARY_DIR}/zip-staging)
file(REMOVE_RECURSE ${root})
stage(${BINARY_DIR} ${root}/${TOP} /)
# Signed where BINARY_DIR/delay.exe.p7s holds the program's Authenticode
# signature (PKCS#7, DER), which the zip kind's build makes, with the keys,
# from the program as a first packing staged it, or, a rebuild, takes from
# the published .zip (packaging/zip/kind.sh): pasted here, with no key, so
# that the tree's tests run, and the .msi takes, the program as it is
# handed out. attach-signature checks the chain against the system's
# authorities, which know no private one, and writes the file all the same:
# that it holds the very signature given is what is checked here.
set(signature ${BINARY_DIR}/delay.exe.p7s)
if(EXISTS ${signature})
    require(osslsigncode osslsigncode)
    set(program ${root}/${TOP}/delay.exe)
    execute_process(COMMAND osslsigncode attach-signature -sigin ${signature} -in ${program} -out ${program}.signed
        OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND osslsigncode extract-signature -in ${program}.signed -out ${program}.p7s
        OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${signature} ${program}.p7s RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "${signature} could not be attached to ${program}")
    endif()
    file(RENAME ${program}.signed ${program})
    file(REMOVE ${program}.p7s)
endif()
# The notices of the libraries linked into it, with the line ends that
# every Windows editor shows.
write_notices(${MAP} ${PROGRAM} ${root}/NOTICES)
execute_process(COMMAND sed "s/$/\r/" INPUT_FILE ${root}/NOTICES OUTPUT_FILE ${root}/${TOP}/NOTICES.txt
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${root}/NOTICES)
normalise(${root} ${SOURCE_DATE_EPOCH})

file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
list(SORT entries)
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${OUTPUT})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 --unset=ZIPOPT zip -X -q ${OUTPUT} ${entries}
    WORKING_DIRECTORY ${root}
    COMMAND_ERROR_IS_FATAL ANY)
