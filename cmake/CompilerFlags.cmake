# SPDX-License-Identifier: MIT
# Warnings for all of our own code, tests included.
add_library(delay_warnings INTERFACE)
target_compile_options(delay_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion>)

# What the program itself is built with: it throws nothing and asks no type
# at run time, so none of the C++ runtime's support for either is linked in.
add_library(delay_program_options INTERFACE)
target_link_libraries(delay_program_options INTERFACE delay_warnings)
target_compile_options(delay_program_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-fno-exceptions -fno-rtti>)

# The hardening of a static program, which no distribution's build flags
# give it (cmake/StaticLink.cmake adds the linker's part). _FORTIFY_SOURCE
# needs optimisation, and glibc warns without it; musl has no fortified
# functions, so a musl program is built without it. Stack clash protection is
# left out where the compiler has none for the target.
if(DELAY_STATIC AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-fstack-clash-protection DELAY_STACK_CLASH_PROTECTION)
    target_compile_options(delay_program_options INTERFACE -fstack-protector-strong
        $<$<BOOL:${DELAY_STACK_CLASH_PROTECTION}>:-fstack-clash-protection>)
    if(NOT DELAY_PLATFORM_LIBC STREQUAL "musl")
        target_compile_definitions(delay_program_options INTERFACE
            $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
endif()
