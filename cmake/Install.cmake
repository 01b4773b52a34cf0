# SPDX-License-Identifier: MIT
# What an install puts where; the Windows archive adds its own files
# (cmake/BinaryArchive.cmake), and the Debian package's rules take the license out again,
# the package's copyright file being the license (debian/rules).

# Folders made by the install are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    install(TARGETS delay RUNTIME DESTINATION .)
    return()
endif()

install(TARGETS delay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The page names the version from project().
configure_file(doc/delay.1.in doc/delay.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/delay.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
