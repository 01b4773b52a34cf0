# SPDX-License-Identifier: MIT
# Cross-compiles for Linux with Debian's cross toolchain for LINUX_TRIPLET
# (g++-TRIPLET), and runs what it builds under qemu-user (LINUX_QEMU) with
# the loader and libraries of the toolchain's own folder: no libc6 of the
# target need be installed. Set LINUX_PROCESSOR (as uname -m prints it on
# the target), LINUX_TRIPLET and LINUX_QEMU before including this file.
# Packages are found in the toolchain's folder and, below /, in the target
# architecture's own folders: the tests take GoogleTest from its libgtest-dev
# (for s390x, which has none installed, the linux-s390x preset builds it from
# source).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LINUX_PROCESSOR})
set(CMAKE_C_COMPILER ${LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LINUX_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${LINUX_QEMU}-static -L /usr/${LINUX_TRIPLET})
