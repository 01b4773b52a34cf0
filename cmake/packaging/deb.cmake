# SPDX-License-Identifier: MIT
# Packs the .deb: installs the Debian build into a fresh folder, strips the
# program as Debian does, writes the control files and has dpkg-deb pack it
# with root as owner, entries sorted and every time SOURCE_DATE_EPOCH.
# Conflicts, Section and the description are in control.in; Depends comes
# from what the program links (dpkg-shlibdeps).
# cmake -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -DBINARY_DIR=... -DPACKAGE=...
#   -DVERSION=... -DARCHITECTURE=... -DMAINTAINER=... -DSTRIP=... -P deb.cmake
include(${CMAKE_CURRENT_LIST_DIR}/staging.cmake)
require(dpkg-deb dpkg)
require(dpkg-shlibdeps dpkg-dev)

set(work ${BINARY_DIR}/deb-package)
set(root ${work}/debian/${PACKAGE})
file(REMOVE_RECURSE ${work})
stage(${BINARY_DIR} ${root} /usr)

# Debian strips its programs of the compiler's notes too.
file(GLOB programs ${root}/usr/bin/*)
execute_process(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note ${programs}
    COMMAND_ERROR_IS_FATAL ANY)

# dpkg-shlibdeps reads debian/control in the folder it runs in, and finds
# the package's root by its DEBIAN folder, as in a Debian source package.
file(MAKE_DIRECTORY ${root}/DEBIAN)
file(WRITE ${work}/debian/control "Source: delay\n\nPackage: ${PACKAGE}\nArchitecture: any\n")
file(GLOB in_package RELATIVE ${work} ${root}/usr/bin/*)
execute_process(COMMAND dpkg-shlibdeps -O ${in_package}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE substitution OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=" "" DEPENDS "${substitution}")

# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and
# one per folder.
file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
list(FILTER files EXCLUDE REGEX "^DEBIAN")
set(INSTALLED_SIZE 0)
set(md5sums "")
foreach(file IN LISTS files)
    if(IS_DIRECTORY ${root}/${file})
        math(EXPR INSTALLED_SIZE "${INSTALLED_SIZE} + 1")
    else()
        file(SIZE ${root}/${file} size)
        math(EXPR INSTALLED_SIZE "${INSTALLED_SIZE} + (${size} + 1023) / 1024")
        file(MD5 ${root}/${file} md5)
        string(APPEND md5sums "${md5}  ${file}\n")
    endif()
endforeach()

file(READ ${CMAKE_CURRENT_LIST_DIR}/control.in control)
string(CONFIGURE "${control}" control @ONLY)
file(WRITE ${root}/DEBIAN/control "${control}")
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
normalise(${root} ${SOURCE_DATE_EPOCH})

get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}
        --unset=DPKG_DEB_COMPRESSOR_TYPE --unset=DPKG_DEB_COMPRESSOR_LEVEL --unset=DPKG_DEB_THREADS_MAX
        dpkg-deb --root-owner-group -Zxz -z6 --threads-max=1 --build ${root} ${OUTPUT}
    OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
