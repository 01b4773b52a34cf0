// SPDX-License-Identifier: MIT
#pragma once

// The one platform call: suspend the calling thread for a number of
// milliseconds. Windows has it in KERNEL32; elsewhere we supply our own with
// the same contract.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <stdint.h>

// Returns only once the whole wait has passed on the monotonic clock;
// 0 asks for no wait. Where the system refuses every way of waiting, it
// does not return: it prints "delay: cannot wait: REASON" and ends the
// process with status 2.
void Sleep(uint32_t milliseconds);
#endif
