# SPDX-License-Identifier: MIT
set(LINUX_PROCESSOR s390x)
set(LINUX_TRIPLET s390x-linux-gnu)
set(LINUX_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
