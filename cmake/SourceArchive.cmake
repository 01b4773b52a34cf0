# SPDX-License-Identifier: MIT
# The source archive: exactly the files of the last commit, as git archive
# gives them, plus a file SOURCE_DATE_EPOCH from which a build of the
# unpacked tree takes its time stamp. Packed by cmake/packaging/source.cmake;
# it needs git and a checkout that git reads.
find_package(Git QUIET)
add_package(source_archive ${PROJECT_NAME}-${PROJECT_VERSION}.tar.xz source.cmake
    DEFINES
        -DGIT=${GIT_EXECUTABLE}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DTOP=${PROJECT_NAME}-${PROJECT_VERSION})
