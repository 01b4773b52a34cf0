# SPDX-License-Identifier: MIT
set(LINUX_PROCESSOR armv7l)
set(LINUX_TRIPLET arm-linux-gnueabihf)
set(LINUX_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
