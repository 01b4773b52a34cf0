# SPDX-License-Identifier: MIT
# delay_static_link(TARGET): links TARGET statically, hardened, as the
# static programs handed out are linked (DELAY_STATIC). On musl (a program whose
# libc is musl): compiled against musl's headers alone and linked with its
# start-up objects and libc.a, position independent and relocating itself
# (static-pie), as GCC's driver links no C library but glibc. On glibc:
# position independent where glibc can relocate a static program itself
# (static-pie), else plainly static. Either way its relocations are read-only
# once done (RELRO, bound now). Options of GNU ld and glibc's static
# libraries are used only where the linker takes them: macOS's, for one,
# refuses them.
include(CheckLinkerFlag)
include(CheckCXXSymbolExists)

if(DELAY_PLATFORM_LIBC STREQUAL "musl")
    # musl's folders are named as Debian names the architecture's, with musl
    # for gnu: x86_64-linux-musl, arm-linux-musleabihf.
    string(REPLACE "-gnu" "-musl" musl ${CMAKE_CXX_LIBRARY_ARCHITECTURE})
    set(musl_lib /usr/lib/${musl})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
        OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    foreach(file crtbeginS.o crtendS.o)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
            OUTPUT_VARIABLE ${file} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
        OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # No header but musl's and the compiler's own: libstdc++'s are
    # configured for glibc, so the program includes only C headers.
    set(musl_compile_flags "-nostdinc -isystem /usr/include/${musl} -isystem ${compiler_include}")
    # The linker told directly: GCC 12's driver makes no static-pie of
    # -static-pie for ARM. On ARM, libgcc needs raise from the C library.
    set(DELAY_MUSL_LINK_OPTIONS -static -nostdlib "LINKER:-pie,--no-dynamic-linker,-z,text,-z,relro,-z,now"
        ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${crtbeginS.o})
    set(DELAY_MUSL_LIBRARIES -Wl,--start-group ${musl_lib}/libc.a ${libgcc} -Wl,--end-group
        ${crtendS.o} ${musl_lib}/crtn.o)
    # The wait the program uses, as the musl link finds it: musl has
    # clock_nanosleep, so a failure here is a musl link that fails. Said in
    # a line of its own: CMake's own would read as the host's check again.
    set(CMAKE_REQUIRED_FLAGS "-fPIE ${musl_compile_flags}")
    set(CMAKE_REQUIRED_LINK_OPTIONS ${DELAY_MUSL_LINK_OPTIONS})
    set(CMAKE_REQUIRED_LIBRARIES ${DELAY_MUSL_LIBRARIES})
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_symbol_exists(clock_nanosleep time.h DELAY_MUSL_HAVE_CLOCK_NANOSLEEP)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    unset(CMAKE_REQUIRED_LIBRARIES)
    unset(CMAKE_REQUIRED_QUIET)
    if(NOT DELAY_MUSL_HAVE_CLOCK_NANOSLEEP)
        message(FATAL_ERROR "Nothing links with musl for ${musl}: install musl-dev for its architecture"
            " (on Debian: apt-get install musl-dev), or build with this machine's C library:"
            " cmake --preset static-glibc")
    endif()
    message(STATUS "Linking with musl for ${musl}: clock_nanosleep found in ${musl_lib}/libc.a")
else()
    check_linker_flag(CXX -static-pie DELAY_LINKER_STATIC_PIE)
    check_linker_flag(CXX -static DELAY_LINKER_STATIC)
    check_linker_flag(CXX "LINKER:-z,relro,-z,now" DELAY_LINKER_RELRO)
endif()

function(delay_static_link target)
    if(DELAY_PLATFORM_LIBC STREQUAL "musl")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_compile_options(${target} PRIVATE "SHELL:${musl_compile_flags}")
        target_link_options(${target} PRIVATE ${DELAY_MUSL_LINK_OPTIONS})
        target_link_libraries(${target} PRIVATE ${DELAY_MUSL_LIBRARIES})
        return()
    endif()
    if(DELAY_LINKER_STATIC_PIE)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_link_options(${target} PRIVATE -static-pie)
    elseif(DELAY_LINKER_STATIC)
        target_link_options(${target} PRIVATE -static)
    else()
        message(STATUS "DELAY_STATIC: a static link fails with this toolchain; linking ${target} dynamically")
    endif()
    if(DELAY_LINKER_RELRO)
        target_link_options(${target} PRIVATE "LINKER:-z,relro,-z,now")
    endif()
endfunction()
