// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>
#include <time.h>

// The exit status when the system allows no wait at all (or no reading of
// the monotonic clock): the program then prints why and ends with it.
constexpr int cannot_wait_status = 2;

// The instant `milliseconds` after `now`. Saturates at the last instant that
// time_t can hold instead of wrapping into the past.
timespec deadline_after(timespec now, uint32_t milliseconds);

// How long from `now` until `deadline`; zero once the deadline has passed.
timespec time_until(timespec now, timespec deadline);

// A remaining time as poll's timeout: whole milliseconds rounded up, and at
// most what an int holds (the caller goes round again for the rest).
int poll_timeout(timespec remaining);
