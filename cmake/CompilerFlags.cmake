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
