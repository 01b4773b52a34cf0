# SPDX-License-Identifier: MIT
set(LINUX_PROCESSOR i686)
set(LINUX_TRIPLET i686-linux-gnu)
set(LINUX_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
