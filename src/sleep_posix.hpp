// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <ctime>

// The instant `milliseconds` after `now`. Saturates at the last instant that
// time_t can hold instead of wrapping into the past.
timespec deadline_after(timespec now, std::uint32_t milliseconds);

// How long from `now` until `deadline`; zero once the deadline has passed.
timespec time_until(timespec now, timespec deadline);
