# SPDX-License-Identifier: MIT
# Writes FOLDER's record of a release: SHA256SUMS over every package in it
# (as sha256sum -c reads it), and the buildinfo file of the packages that
# dpkg's own buildinfo files do not cover, the .zip and the source archive,
# naming the Debian packages whose programs made them (deb-buildinfo(5)).
# Both are sorted and hold no date, host, user or path: the same packages
# built with the same tools give the same two files.
# cmake -DFOLDER=... -DVERSION=... -DSOURCE_DATE_EPOCH=... -P write_record.cmake

set(toolchain
    binutils-mingw-w64-i686 cmake g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 git
    mingw-w64-common mingw-w64-i686-dev ninja-build tar xz-utils zip)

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
