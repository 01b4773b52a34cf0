// SPDX-License-Identifier: MIT
#include "sleep_posix.hpp"

#include "platform_sleep.hpp"

#include <cerrno>
#include <limits>
#include <time.h> // clock_gettime, clock_nanosleep, nanosleep: POSIX, not C++

timespec deadline_after(timespec now, std::uint32_t milliseconds) {
    constexpr long nanoseconds_per_second = 1'000'000'000L;
    // At most 4'294'967 s and 999'000'000 ns: each fits a 32-bit time_t and
    // a 32-bit long, and so does tv_nsec plus the latter.
    const auto seconds = static_cast<std::time_t>(milliseconds / 1000U);
    long nanoseconds = now.tv_nsec + static_cast<long>(milliseconds % 1000U) * 1'000'000L;
    std::time_t carry = 0;
    if (nanoseconds >= nanoseconds_per_second) {
        nanoseconds -= nanoseconds_per_second;
        carry = 1;
    }
    // A monotonic clock may start anywhere (time namespaces can move it), so
    // the sum is checked rather than trusted.
    constexpr std::time_t latest = std::numeric_limits<std::time_t>::max();
    timespec deadline{};
    if (now.tv_sec > latest - seconds - carry) {
        deadline.tv_sec = latest;
        deadline.tv_nsec = nanoseconds_per_second - 1;
    } else {
        deadline.tv_sec = now.tv_sec + seconds + carry;
        deadline.tv_nsec = nanoseconds;
    }
    return deadline;
}

timespec time_until(timespec now, timespec deadline) {
    timespec remaining{};
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
        return remaining;
    }
    remaining.tv_sec = deadline.tv_sec - now.tv_sec;
    remaining.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (remaining.tv_nsec < 0) {
        remaining.tv_nsec += 1'000'000'000L;
        remaining.tv_sec -= 1;
    }
    return remaining;
}

void Sleep(std::uint32_t milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = deadline_after(now, milliseconds);
    // Aiming every attempt at one fixed deadline means a signal or a
    // stop/continue neither cuts the wait short nor starts it over.
#if defined(DELAY_WAIT_CLOCK_NANOSLEEP)
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
#else
    // nanosleep takes a relative time and a signal ends it early, so the
    // monotonic clock, not its return, decides when the wait is over.
    for (timespec remaining = time_until(now, deadline);
         remaining.tv_sec != 0 || remaining.tv_nsec != 0; remaining = time_until(now, deadline)) {
        nanosleep(&remaining, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &now);
    }
#endif
}
