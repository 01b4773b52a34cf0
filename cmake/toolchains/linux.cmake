# SPDX-License-Identifier: MIT
# Builds the static Linux program of a preset, whose facts the preset hands
# over as DELAY_PLATFORM_<FACT>, with Debian's compiler for its triplet
# (g++-TRIPLET). On a machine of that architecture (by Debian's name for
# it, or where there is no dpkg, uname -m's) that is the native compiler,
# and the build is a native one. Elsewhere it is a cross compiler, and what
# it builds runs through tools/launcher.sh: qemu-user on the program's CPU
# model. Packages are found in the toolchain's folder and, below /, in the
# target architecture's own folders. Where its GoogleTest is Debian's
# (DELAY_PLATFORM_GTEST debian), the tests take the architecture's
# libgtest-dev and run with its libraries, installed beside this machine's;
# from source, they build GoogleTest from Debian's googletest source and run
# with the loader and libraries of the toolchain's own folder, so that no
# libc6 of the target need be installed.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
    DELAY_PLATFORM_TRIPLET DELAY_PLATFORM_DEBIAN DELAY_PLATFORM_MACHINE DELAY_PLATFORM_QEMU
    DELAY_PLATFORM_CPU DELAY_PLATFORM_GTEST)
set(CMAKE_C_COMPILER ${DELAY_PLATFORM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DELAY_PLATFORM_TRIPLET}-g++)
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE host_debian OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_dpkg)
if((NOT no_dpkg AND host_debian STREQUAL DELAY_PLATFORM_DEBIAN) OR
    (no_dpkg AND DELAY_PLATFORM_MACHINE STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR))
    return()
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DELAY_PLATFORM_MACHINE})
set(CMAKE_FIND_ROOT_PATH /usr/${DELAY_PLATFORM_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(DELAY_PLATFORM_GTEST STREQUAL "debian")
    # The architecture's own libraries, GoogleTest's among them: one C
    # library, the loader's own (where the cross toolchain's folder lacks a
    # library, the loader would take the installed one, of another version,
    # beside its own).
    set(library_root /)
else()
    set(library_root /usr/${DELAY_PLATFORM_TRIPLET})
    set(DELAY_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH
        "GoogleTest source to build instead of finding it installed")
endif()
cmake_path(SET launcher NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../../tools/launcher.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${launcher} ${DELAY_PLATFORM_QEMU} ${DELAY_PLATFORM_CPU} ${library_root})
