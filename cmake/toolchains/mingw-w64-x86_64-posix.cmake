# SPDX-License-Identifier: MIT
# The posix-threads compiler, for the unit tests' GoogleTest.
set(MINGW_ARCH x86_64)
set(MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
