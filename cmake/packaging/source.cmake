# SPDX-License-Identifier: MIT
# Packs the source archive: the last commit's files from git archive, whatever
# else lies in the checkout, and SOURCE_DATE_EPOCH, under one top folder TOP,
# packed by GNU tar in name order, owned by root, modes 0755 and 0644 and
# every time SOURCE_DATE_EPOCH, and compressed by xz on one thread.
# cmake -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -DGIT=... -DSOURCE_DIR=...
#   -DBINARY_DIR=... -DTOP=... -P source.cmake
if(NOT GIT OR NOT EXISTS ${SOURCE_DIR}/.git)
    message(FATAL_ERROR "The source archive is made from a git checkout, with git installed: ${SOURCE_DIR} is none")
endif()

set(work ${BINARY_DIR}/source-package)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/${TOP})
# Only the commit's own .gitattributes count: no line-end conversion or
# attributes from the builder's git configuration.
execute_process(COMMAND ${GIT} -c core.autocrlf=false -c core.attributesFile=/dev/null
        archive --format=tar -o ${work}/commit.tar HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${work}/commit.tar
    WORKING_DIRECTORY ${work}/${TOP}
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${work}/commit.tar)
file(WRITE ${work}/${TOP}/SOURCE_DATE_EPOCH "${SOURCE_DATE_EPOCH}\n")

get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=TAR_OPTIONS
        tar --create --format=gnu --sort=name --owner=root:0 --group=root:0
            --mode=u=rwX,go=rX --mtime=@${SOURCE_DATE_EPOCH} ${TOP}
    COMMAND ${CMAKE_COMMAND} -E env --unset=XZ_OPT --unset=XZ_DEFAULTS xz -6 --threads=1
    WORKING_DIRECTORY ${work}
    OUTPUT_FILE ${OUTPUT}
    COMMAND_ERROR_IS_FATAL ANY)
