// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

// Converts a command-line argument to a count of seconds, the same way on
// every platform: optional leading white space, one optional sign, then
// decimal digits, wrapping modulo 2^32. Every text yields a number.
int32_t parse_seconds(const char* text);
