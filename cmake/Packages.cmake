# SPDX-License-Identifier: MIT
# Where packages go. Each package but the .debs is written
# by a script of its own in cmake/packaging, with the tools Debian builds its
# packages with, so that every entry's owner, mode, time and order is set
# there and nothing of the builder's user, umask, time zone or file system
# gets in. tools/build-release.sh adds the .debs, which Debian's own tools
# build (debian/), and the record of the release (packaging/write_record.cmake).

# The tree's own: the tests of a tree may pack, and a release gathers the
# packages of its trees in build/packages (tools/build-release.sh).
set(DELAY_PACKAGE_DIR ${PROJECT_BINARY_DIR}/packages
    CACHE PATH "Folder that the package targets write to")

# Runs SCRIPT with OUTPUT and the variables given as DEFINES, after the
# targets given as DEPENDS are built.
function(add_package target output script)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS;DEFINES")
    add_custom_target(${target}
        COMMAND ${CMAKE_COMMAND}
            -DOUTPUT=${DELAY_PACKAGE_DIR}/${output}
            -DSOURCE_DATE_EPOCH=${DELAY_SOURCE_DATE_EPOCH}
            ${arg_DEFINES}
            -P ${PROJECT_SOURCE_DIR}/cmake/packaging/${script}
        COMMENT "Packing ${DELAY_PACKAGE_DIR}/${output}"
        VERBATIM)
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()
endfunction()
