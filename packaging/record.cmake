# SPDX-License-Identifier: MIT
# Writes the record of the release in FOLDER: SHA256SUMS over FILES, every
# file handed out (as sha256sum -c reads it), and the buildinfo file of them
# all, naming the commit they were built from and the Debian packages whose
# programs made them, TOOLCHAIN (deb-buildinfo(5)); a build from uncommitted changes says
# so in a field Not-A-Release, NOT_A_RELEASE; a signed one names its keys. Both are sorted and hold no
# date, host, user or path: the same files built with the same tools give
# the same two records.
# cmake -DFOLDER=... -DFILES="NAME ..." -DVERSION=... -DSOURCE_DATE_EPOCH=...
#   -DCOMMIT=... -DNOT_A_RELEASE=... -DTOOLCHAIN=package;... [-DSIGNING_KEY=... -DCERTIFICATE=...]
#   -P record.cmake

separate_arguments(files UNIX_COMMAND "${FILES}")
list(SORT files)
set(sums "")
set(covered "")
foreach(name IN LISTS files)
    file(SHA256 ${FOLDER}/${name} sha256)
    file(SIZE ${FOLDER}/${name} size)
    string(APPEND sums "${sha256}  ${name}\n")
    string(APPEND covered "\n ${sha256} ${size} ${name}")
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
# TOOLCHAIN names them as dpkg does, with the architecture where a package
# may be installed for several: the version is that architecture's.
if(NOT TOOLCHAIN)
    message(FATAL_ERROR "No TOOLCHAIN: the record would name no package")
endif()
execute_process(COMMAND dpkg-query -W "-f=\${binary:Package} (= \${Version})\n" ${TOOLCHAIN}
    OUTPUT_VARIABLE installed OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" installed "${installed}")
list(SORT installed)
list(JOIN installed ",\n " installed)
set(not_a_release "")
if(NOT_A_RELEASE)
    set(not_a_release "Not-A-Release: ${NOT_A_RELEASE}\n")
endif()

# The keys that signed it, by their fingerprints: the OpenPGP key's, and the
# SHA-256 of the code-signing certificate.
if(SIGNING_KEY)
    set(signed "Signed: yes\nSigning-Key: ${SIGNING_KEY}\nCode-Signing-Certificate: ${CERTIFICATE}\n")
else()
    set(signed "Signed: no\n")
endif()

file(WRITE ${FOLDER}/delay-${VERSION}.buildinfo "\
Format: 1.0
Source: delay
Version: ${VERSION}
Commit: ${COMMIT}
${not_a_release}${signed}Checksums-Sha256:${covered}
Build-Architecture: ${architecture}
Installed-Build-Depends:
 ${installed}
Environment:
 SOURCE_DATE_EPOCH=\"${SOURCE_DATE_EPOCH}\"
")
