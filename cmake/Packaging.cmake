# SPDX-License-Identifier: MIT
# What gets installed, and the packages made of it: a .deb, a .zip of the
# Windows program, and the source as a .tar.xz. Built twice from the same
# commit, every one of them comes out the same, byte for byte.

# The one time stamp that every artefact carries: SOURCE_DATE_EPOCH when it is
# set, else the time of the last commit, else the time that an unpacked source
# archive recorded when it was made.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND git log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
elseif(EXISTS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH)
    file(STRINGS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH source_date_epoch LIMIT_COUNT 1)
else()
    string(TIMESTAMP source_date_epoch %s UTC)
    message(STATUS "No git history and no SOURCE_DATE_EPOCH: packages are stamped with today")
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: '${source_date_epoch}'")
endif()

set(debian_package delay-seconds)

if(WIN32)
    # ld stamps the PE header with SOURCE_DATE_EPOCH, and with the time of the
    # link when it is not set.
    set_property(TARGET delay PROPERTY CXX_LINKER_LAUNCHER
        ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${source_date_epoch})
elseif(DELAY_DEBIAN)
    # Debian's own flags: hardening, and the source folder mapped to "." in
    # whatever the compiler records, which is why dpkg-buildflags runs there.
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                dpkg-buildflags --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
    endforeach()
    target_compile_options(delay_program_options INTERFACE ${debian_CPPFLAGS} ${debian_CXXFLAGS})
    target_link_options(delay_program_options INTERFACE ${debian_LDFLAGS})
endif()

# Folders made by the install are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    # What a Windows user unpacks: the program, its README and its license,
    # the latter with the line ends every Windows editor shows.
    configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(TARGETS delay RUNTIME DESTINATION .)
    install(FILES README.md ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
    install(TARGETS delay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The page names the version from project().
    configure_file(doc/delay.1.in doc/delay.1 @ONLY)
    if(DELAY_DEBIAN)
        set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${debian_package})
        file(STRINGS cmake/packaging/changelog changelog_head LIMIT_COUNT 1)
        if(NOT changelog_head MATCHES "^${debian_package} \\(${PROJECT_VERSION}\\) ")
            message(FATAL_ERROR "cmake/packaging/changelog does not begin with version ${PROJECT_VERSION}")
        endif()
        # Debian compresses manual pages and changelogs, without a name or
        # time in the gzip header.
        add_custom_command(OUTPUT doc/delay.1.gz doc/changelog.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/packaging/changelog changelog
            COMMAND gzip -9nkf delay.1 changelog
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
        install(FILES ${PROJECT_BINARY_DIR}/doc/delay.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
            DESTINATION ${docdir})
    else()
        install(FILES ${PROJECT_BINARY_DIR}/doc/delay.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endif()
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The delay developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wait a whole number of seconds")
set(CPACK_STRIP_FILES ON)
set(CPACK_DELAY_SOURCE_DATE_EPOCH ${source_date_epoch})
set(CPACK_DELAY_STRIP ${CMAKE_STRIP})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/packaging/cpack_project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/packaging/before_packing.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/packaging/write_checksums.cmake)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
else()
    set(CPACK_GENERATOR DEB)
    set(DELAY_DEB_MAINTAINER "The delay developers <delay@example.org>"
        CACHE STRING "Maintainer field of the .deb: who answers for the package")
    set(CPACK_DEBIAN_PACKAGE_NAME ${debian_package})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DELAY_DEB_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Depends is computed from what the program links.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Debian's own "delay" package is another program that installs
    # /usr/bin/delay too.
    set(CPACK_DEBIAN_PACKAGE_CONFLICTS delay)
    # The extended description; CPack puts the summary above it.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[delay SECONDS waits that many seconds, then exits with status 0. It is
meant for scripts and other programs: it prints nothing, reads nothing
else and has no options.

Its argument is converted the same way, byte for byte, on every
platform, and the wait never ends early and never spins.]])
endif()

# The source archive: the tree as it stands, without git's data or builds.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
# cpack matches these against absolute paths; brackets rather than
# backslashes keep the pattern intact through CPackSourceConfig.cmake.
string(REGEX REPLACE "([.+*?()|$])" "[\\1]" source_dir_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_dir_pattern}/([.]git|build)(/|$)")

include(CPack)
