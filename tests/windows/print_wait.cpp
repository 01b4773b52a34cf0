// SPDX-License-Identifier: MIT
// Prints, in decimal, the milliseconds that the program would hand to its
// wait for the given arguments, instead of waiting. Lets another build of
// the program be compared with this one.
#include "platform_sleep.hpp"
#include "run_delay.hpp"

#include <cinttypes>
#include <cstdio>

void Sleep(std::uint32_t milliseconds) {
    std::printf("%" PRIu32 "\n", milliseconds);
}

int main(int argc, char** argv, char** envp) {
    return run_delay(argc, argv, envp);
}
