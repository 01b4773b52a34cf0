// SPDX-License-Identifier: MIT
#include "run_delay.hpp"

#include "parse_seconds.hpp"
#include "platform_sleep.hpp"

#include <stdio.h>

uint32_t milliseconds_for(int32_t seconds) {
    return static_cast<uint32_t>(seconds) * 1000U;
}

int run_delay(int argc, const char* const* argv, const char* const* /*envp*/) {
    // Without an argument argv[1] is the terminating null, or lies past the
    // vector when argc is 0: there is nothing safe to read.
    if (argc < 2) {
        // If standard error is gone there is nowhere to report that; the
        // status says it all the same.
        static_cast<void>(fputs("usage: delay SECONDS\n", stderr));
        return 1;
    }
    Sleep(milliseconds_for(parse_seconds(argv[1])));
    return 0;
}
