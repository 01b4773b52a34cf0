// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

// The wait for a count of seconds: the low 32 bits of seconds x 1000.
// Negative counts therefore give long waits, not none, and the result is
// always a multiple of 8, so it never reaches 0xFFFFFFFF, which Windows'
// Sleep takes as "forever".
uint32_t milliseconds_for(int32_t seconds);

// The program: waits for the first argument's count of seconds and returns
// 0, or prints a usage line and returns 1 when there is no argument.
int run_delay(int argc, const char* const* argv, const char* const* envp);
