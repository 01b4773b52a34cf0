# SPDX-License-Identifier: MIT
# Writes FOLDER's SHA256SUMS (in the format sha256sum -c reads) and its
# buildinfo file (deb-buildinfo(5)) anew over the packages in it. Both are
# sorted and hold no date, host, user or path: the same packages built with
# the same tools give the same two files.
# cmake -DFOLDER=... -DVERSION=... -DSOURCE_DATE_EPOCH=... -P write_record.cmake

# The Debian packages whose programs, headers and libraries make the
# artefacts; a verifier compares its own versions with these.
set(toolchain
    binutils binutils-mingw-w64-i686 binutils-x86-64-linux-gnu cmake cpp-12
    dpkg dpkg-dev g++-12 g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32
    gcc-12 gcc-mingw-w64-i686-posix gcc-mingw-w64-i686-win32 git gzip
    libc6 libc6-dev libgcc-12-dev libstdc++-12-dev linux-libc-dev mingw-w64-common
    mingw-w64-i686-dev ninja-build tar xz-utils zip)

file(GLOB packages RELATIVE ${FOLDER} ${FOLDER}/*.deb ${FOLDER}/*.zip ${FOLDER}/*.tar.xz)
list(SORT packages)
set(sums "")
set(checksums_md5 "")
set(checksums_sha1 "")
set(checksums_sha256 "")
foreach(name IN LISTS packages)
    set(path ${FOLDER}/${name})
    file(SIZE ${path} size)
    file(MD5 ${path} md5)
    file(SHA1 ${path} sha1)
    file(SHA256 ${path} sha256)
    string(APPEND sums "${sha256}  ${name}\n")
    string(APPEND checksums_md5 "\n ${md5} ${size} ${name}")
    string(APPEND checksums_sha1 "\n ${sha1} ${size} ${name}")
    string(APPEND checksums_sha256 "\n ${sha256} ${size} ${name}")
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
# Installed ones only; the missing make dpkg-query fail, which is no error.
# Held packages ("hi") are installed too.
# Only the build architecture's own and the architecture-independent ones:
# a package installed for other architectures too (libc6, with i386 enabled
# for Wine) may be there in other versions.
execute_process(COMMAND dpkg-query -W "-f=\${db:Status-Status} \${Architecture} \${Package} (= \${Version})\n" ${toolchain}
    OUTPUT_VARIABLE installed ERROR_QUIET)
string(REGEX MATCHALL "(^|\n)installed (${architecture}|all) [^\n]+" installed "${installed}")
list(TRANSFORM installed REPLACE "^\n?installed [^ ]+ " "")
list(SORT installed)
list(JOIN installed ",\n " installed)

file(WRITE ${FOLDER}/delay_${VERSION}_${architecture}.buildinfo "\
Format: 1.0
Source: delay
Binary: delay-seconds
Architecture: ${architecture}
Version: ${VERSION}
Checksums-Md5:${checksums_md5}
Checksums-Sha1:${checksums_sha1}
Checksums-Sha256:${checksums_sha256}
Build-Architecture: ${architecture}
Installed-Build-Depends:
 ${installed}
Environment:
 SOURCE_DATE_EPOCH=\"${SOURCE_DATE_EPOCH}\"
")
