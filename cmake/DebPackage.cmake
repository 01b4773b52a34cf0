# SPDX-License-Identifier: MIT
# The .deb, built as Debian builds its own packages: Debian's compiler flags,
# the compressed manual page and changelog, the machine-readable copyright,
# and dpkg-deb to pack it (cmake/packaging/deb.cmake).
if(NOT DELAY_DEBIAN)
    return()
endif()

set(debian_package delay-seconds)

# Debian's own flags: hardening, and the source folder mapped to "." in
# whatever the compiler records, which is why dpkg-buildflags runs there.
# Only Debian's defaults: no DEB_* options, buildflags.conf or ~/.config
# of the builder's.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND env -i PATH=$ENV{PATH} DEB_BUILD_MAINT_OPTIONS=hardening=+all
            dpkg-buildflags --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
endforeach()
# dpkg-buildflags leaves the map out where the path holds a space: set it here.
target_compile_options(delay_program_options INTERFACE ${debian_CPPFLAGS} ${debian_CXXFLAGS}
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
target_link_options(delay_program_options INTERFACE ${debian_LDFLAGS})

file(STRINGS cmake/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${debian_package} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/packaging/changelog does not begin with version ${PROJECT_VERSION}")
endif()
# Debian compresses manual pages and changelogs, without a name or time in
# the gzip header.
add_custom_command(OUTPUT doc/delay.1.gz doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/packaging/changelog changelog
    COMMAND ${CMAKE_COMMAND} -E env --unset=GZIP gzip -9nkf delay.1 changelog
    DEPENDS ${PROJECT_BINARY_DIR}/doc/delay.1 cmake/packaging/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
add_custom_target(debian_documents ALL DEPENDS doc/delay.1.gz doc/changelog.gz)

# The license in Debian's machine-readable copyright format.
file(READ LICENSE license)
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" license_terms "${license}")
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n.*$" "\\1" copyright_holder "${license}")
string(STRIP "${license_terms}" license_terms)
string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REPLACE "\n" "\n " license_terms " ${license_terms}")
configure_file(cmake/packaging/copyright.in doc/copyright @ONLY)

set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${debian_package})
install(FILES ${PROJECT_BINARY_DIR}/doc/delay.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${docdir})

set(DELAY_DEB_MAINTAINER "The delay developers <delay@example.org>"
    CACHE STRING "Maintainer field of the .deb: who answers for the package")
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE debian_architecture OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
add_package(deb_package ${debian_package}_${PROJECT_VERSION}_${debian_architecture}.deb deb.cmake
    DEPENDS delay debian_documents
    DEFINES
        -DBINARY_DIR=${PROJECT_BINARY_DIR}
        -DPACKAGE=${debian_package}
        -DVERSION=${PROJECT_VERSION}
        -DARCHITECTURE=${debian_architecture}
        -DMAINTAINER=${DELAY_DEB_MAINTAINER}
        -DSTRIP=${CMAKE_STRIP})
