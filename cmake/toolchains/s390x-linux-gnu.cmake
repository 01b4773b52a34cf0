# SPDX-License-Identifier: MIT
# Cross-compiles for Linux on s390x, big-endian, with Debian's cross
# toolchain (g++-s390x-linux-gnu), and runs the result under qemu-user.
# There is no libc6:s390x to install beside this machine's libc6, so qemu
# takes the loader and libraries from the cross toolchain's own folder, and
# GoogleTest is built from source (DELAY_GTEST_SOURCE_DIR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triplet s390x-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x-static -L /usr/${triplet})
