# SPDX-License-Identifier: MIT
# Cross-compiles the Windows program of a preset, whose facts the preset
# hands over as DELAY_PLATFORM_<FACT>, with the
# distribution's MinGW-w64 toolchain for its triplet; its tests run it under
# Wine (tests/windows/CMakeLists.txt).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DELAY_PLATFORM_TRIPLET DELAY_PLATFORM_MACHINE)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${DELAY_PLATFORM_MACHINE})
# The win32-threads compiler by name: the plain name is an alternative that
# a builder may point at the posix-threads one, which gives other bytes.
set(CMAKE_CXX_COMPILER ${DELAY_PLATFORM_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${DELAY_PLATFORM_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${DELAY_PLATFORM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
