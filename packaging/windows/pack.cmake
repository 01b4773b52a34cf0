# SPDX-License-Identifier: MIT
# Packs the Windows .zip: installs the build under one top folder TOP and has
# Info-ZIP pack it, entries sorted, without the extra fields that would carry
# the builder's user and group, and with its DOS times (local time, by the
# format's definition) taken in UTC.
# cmake -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -DBINARY_DIR=... -DTOP=... -P pack.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../staging.cmake)
require(zip zip)

set(root ${BINARY_DIR}/zip-staging)
file(REMOVE_RECURSE ${root})
stage(${BINARY_DIR} ${root}/${TOP} /)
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
