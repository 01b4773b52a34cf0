# SPDX-License-Identifier: MIT
# Writes the record of the release in FOLDER: SHA256SUMS over every file
# handed out (as sha256sum -c reads it), and the buildinfo file of those that
# dpkg's own buildinfo files do not cover, every file but the .debs, naming
# the Debian packages whose programs made them (deb-buildinfo(5)). Both are
# sorted and hold no date, host, user or path: the same files built with the
# same tools give the same two records.
# cmake -DFOLDER=... -DVERSION=... -DSOURCE_DATE_EPOCH=... -P write_record.cmake

# What builds the files that are no .deb: the native and cross compilers,
# their C libraries and binutils, MinGW-w64, CMake and Ninja, and the
# packers.
set(toolchain
    binutils-x86-64-linux-gnu g++-12 gcc-12 libc6-dev libstdc++-12-dev
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32
    g++-mingw-w64-x86-64-win32 gcc-mingw-w64-x86-64-win32 mingw-w64-common mingw-w64-i686-dev
    mingw-w64-x86-64-dev
    cmake git ninja-build tar xz-utils zip)
foreach(cross IN ITEMS arm64:aarch64-linux-gnu armhf:arm-linux-gnueabihf i386:i686-linux-gnu s390x:s390x-linux-gnu)
    string(REPLACE ":" ";" cross ${cross})
    list(GET cross 0 debian)
    list(GET cross 1 triplet)
    list(APPEND toolchain binutils-${triplet} g++-12-${triplet} gcc-12-${triplet}
        libc6-dev-${debian}-cross libstdc++-12-dev-${debian}-cross)
endforeach()

file(GLOB packages RELATIVE ${FOLDER} ${FOLDER}/*.deb ${FOLDER}/*.zip ${FOLDER}/*.tar.xz)
list(SORT packages)
set(sums "")
set(covered "")
foreach(name IN LISTS packages)
    file(SHA256 ${FOLDER}/${name} sha256)
    string(APPEND sums "${sha256}  ${name}\n")
    if(NOT name MATCHES "\\.deb$")
        file(SIZE ${FOLDER}/${name} size)
        string(APPEND covered "\n ${sha256} ${size} ${name}")
    endif()
endforeach()
file(WRITE ${FOLDER}/SHA256SUMS "${sums}")

find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
    message(STATUS "dpkg-query is missing (not a Debian system): no buildinfo file")
    return()
endif()
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
# Installed ones only (held ones, "hi", too); the missing make dpkg-query
# fail, which is no error. Only the build architecture's own and the
# architecture-independent ones: a package installed for other architectures
# too may be there in other versions.
execute_process(COMMAND dpkg-query -W "-f=\${db:Status-Status} \${Architecture} \${Package} (= \${Version})\n" ${toolchain}
    OUTPUT_VARIABLE installed ERROR_QUIET)
string(REGEX MATCHALL "(^|\n)installed (${architecture}|all) [^\n]+" installed "${installed}")
list(TRANSFORM installed REPLACE "^\n?installed [^ ]+ " "")
list(SORT installed)
list(JOIN installed ",\n " installed)

file(WRITE ${FOLDER}/delay-${VERSION}.buildinfo "\
Format: 1.0
Source: delay
Version: ${VERSION}
Checksums-Sha256:${covered}
Build-Architecture: ${architecture}
Installed-Build-Depends:
 ${installed}
Environment:
 SOURCE_DATE_EPOCH=\"${SOURCE_DATE_EPOCH}\"
")
