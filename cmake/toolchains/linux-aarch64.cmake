# SPDX-License-Identifier: MIT
set(LINUX_PROCESSOR aarch64)
set(LINUX_TRIPLET aarch64-linux-gnu)
set(LINUX_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
