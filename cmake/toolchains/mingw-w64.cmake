# SPDX-License-Identifier: MIT
# Cross-compiles for Windows with the distribution's MinGW-w64 toolchain, and
# runs what it builds under Wine. Set MINGW_ARCH (i686 or x86_64) before
# including this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_ARCH})
set(MINGW_TRIPLET ${MINGW_ARCH}-w64-mingw32)
# The win32-threads compiler by name: the plain name is an alternative that
# a builder may point at the posix-threads one, which gives other bytes.
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Wine's own loader for the architecture: /usr/bin/wine is a script that may
# pick either. Every run uses the build tree's own prefix, so that trees
# never share a Wine server. Where the kernel runs no 32-bit x86 code, qemu
# runs 32-bit Wine (a 64-bit prefix starts 32-bit helpers too); without
# this reserve, qemu searches its guest's pages one by one for every mapping
# Wine reserves at start-up, and each start takes over a minute, not seconds.
if(MINGW_ARCH STREQUAL "i686")
    set(DELAY_WINE /usr/lib/wine/wine)
else()
    set(DELAY_WINE /usr/lib/wine/wine64)
endif()
set(DELAY_WINE_ENVIRONMENT
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    WINEDEBUG=-all
    # No .NET or Gecko to install, and no menu entries written to the home.
    "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="
    QEMU_RESERVED_VA=0x7fff0000)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${DELAY_WINE_ENVIRONMENT} ${DELAY_WINE})
