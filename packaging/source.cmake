# SPDX-License-Identifier: MIT
# Packs the source archive of a release: the files of REVISION as git archive
# gives them, and a file SOURCE_DATE_EPOCH from which a build of the unpacked
# tree takes its time stamp, under one top folder TOP. Nothing else in the
# checkout gets in: untracked files, build trees, uncommitted changes.
# cmake -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -DSOURCE_DIR=... -DREVISION=...
#   -DTOP=... -P source.cmake
include(${CMAKE_CURRENT_LIST_DIR}/staging.cmake)
require(git git)

get_filename_component(folder ${OUTPUT} DIRECTORY)
set(root ${folder}/source-staging)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root}/${TOP})
# Only the commit's own .gitattributes count: no line-end conversion or
# attributes from the builder's git configuration.
execute_process(COMMAND git -c core.autocrlf=false -c core.attributesFile=/dev/null
        archive --format=tar -o ${root}/commit.tar ${REVISION}
    WORKING_DIRECTORY ${SOURCE_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${root}/commit.tar
    WORKING_DIRECTORY ${root}/${TOP}
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${root}/commit.tar)
file(WRITE ${root}/${TOP}/SOURCE_DATE_EPOCH "${SOURCE_DATE_EPOCH}\n")
pack_tar_xz(${root} ${TOP} ${OUTPUT} ${SOURCE_DATE_EPOCH})
file(REMOVE_RECURSE ${root})
