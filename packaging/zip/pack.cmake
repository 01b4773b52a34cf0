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
