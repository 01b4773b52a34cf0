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
# Signed before it is packed, where the release is signed, so that the
# tree's tests run, and the .msi takes, the program as it is handed out; a
# rebuild pastes the signature of the program of the published .zip
# (packaging/signing.sh).
set(published ${BINARY_DIR}/published-delay.exe)
get_filename_component(name ${OUTPUT} NAME)
if(DEFINED ENV{DELAY_SIGNED} AND EXISTS $ENV{DELAY_SIGNED}/${name})
    execute_process(COMMAND unzip -p $ENV{DELAY_SIGNED}/${name} ${TOP}/delay.exe
        OUTPUT_FILE ${published} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../signing.sh authenticode ${root}/${TOP}/delay.exe ${published}
    COMMAND_ERROR_IS_FATAL ANY)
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
