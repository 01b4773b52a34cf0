# SPDX-License-Identifier: MIT
# Whether the toolchain's Wine runs this tree's programs (wine_missing says
# why not), and the fixture "wine": one server for the tree's prefix, started
# before its tests and stopped after them.
find_program(WINESERVER wineserver)
set(wine_missing)
if(NOT EXISTS ${DELAY_WINE} OR NOT WINESERVER)
    set(wine_missing "install wine, wine64 and wine32:i386")
else()
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --version
        RESULT_VARIABLE wine_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT wine_status EQUAL 0)
        set(wine_missing "${DELAY_WINE} cannot start: where the kernel runs no 32-bit x86 code, install qemu-user-static and register qemu-i386 in binfmt_misc (tests/windows/enable_wine32.sh, which the test command runs as root)")
    endif()
endif()

function(add_wine_server_fixture)
    if(TEST wine_start)
        return()
    endif()
    set(server ${PROJECT_SOURCE_DIR}/tests/windows/wine_server.sh)
    add_test(NAME wine_start COMMAND bash ${server} start ${WINESERVER} ${DELAY_WINE})
    add_test(NAME wine_stop COMMAND bash ${server} stop ${WINESERVER} ${DELAY_WINE})
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
    set_tests_properties(wine_start wine_stop PROPERTIES
        ENVIRONMENT "${DELAY_WINE_ENVIRONMENT}" LABELS windows)
endfunction()
