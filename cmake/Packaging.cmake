# A .deb on Linux and a .zip of delay.exe and the README on Windows.
set(CPACK_PACKAGE_NAME delay)
set(CPACK_PACKAGE_VENDOR "The delay developers")
set(CPACK_PACKAGE_CONTACT "The delay developers <delay@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wait a number of seconds")
set(CPACK_PACKAGE_DESCRIPTION
    "delay SECONDS waits that many seconds and exits with status 0. It is meant for scripts: \
it prints nothing, has no options, converts its argument the same way on every platform, \
and its wait never ends early and never spins.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Finds libc6 for a dynamic build; a static one depends on nothing.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
