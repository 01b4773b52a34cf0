// SPDX-License-Identifier: MIT
#include "sleep_posix.hpp"

#include "platform_sleep.hpp"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

bool has_passed(timespec now, timespec deadline) {
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

} // namespace

timespec deadline_after(timespec now, uint32_t milliseconds) {
    constexpr long nanoseconds_per_second = 1'000'000'000L;
    // At most 4'294'967 s and 999'000'000 ns: each fits a 32-bit time_t and
    // a 32-bit long, and so does tv_nsec plus the latter.
    const auto seconds = static_cast<time_t>(milliseconds / 1000U);
    long nanoseconds = now.tv_nsec + static_cast<long>(milliseconds % 1000U) * 1'000'000L;
    time_t carry = 0;
    if (nanoseconds >= nanoseconds_per_second) {
        nanoseconds -= nanoseconds_per_second;
        carry = 1;
    }
    // A monotonic clock may start anywhere (time namespaces can move it), so
    // the sum is checked rather than trusted.
    static_assert(static_cast<time_t>(-1) < 0, "time_t is signed");
    constexpr time_t latest =
        static_cast<time_t>((static_cast<uintmax_t>(1) << (sizeof(time_t) * CHAR_BIT - 1)) - 1);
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
    if (has_passed(now, deadline)) {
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

int poll_timeout(timespec remaining) {
    // Rounded up, so that a wait never returns just short of the deadline
    // and goes round again without blocking.
    constexpr time_t longest_seconds = INT_MAX / 1000;
    if (remaining.tv_sec >= longest_seconds) {
        return static_cast<int>(longest_seconds * 1000);
    }
    return static_cast<int>(remaining.tv_sec * 1000 + (remaining.tv_nsec + 999'999L) / 1'000'000L);
}

namespace {

// Status 0 says the wait happened, so a wait the system will not carry out
// ends the program with a reason rather than returning as if it were over.
[[noreturn]] void cannot_wait(int error) {
    static_cast<void>(fprintf(stderr, "delay: cannot wait: %s\n", strerror(error)));
    exit(cannot_wait_status);
}

timespec monotonic_now() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        cannot_wait(errno);
    }
    return now;
}

// The usual wait: blocks until the deadline or a signal. Returns 0 or the
// error number.
int sleep_toward(const timespec& deadline) {
#if defined(DELAY_WAIT_CLOCK_NANOSLEEP)
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
#else
    // nanosleep takes a relative time; the caller's loop, not its return,
    // decides when the wait is over.
    const timespec remaining = time_until(monotonic_now(), deadline);
    return nanosleep(&remaining, nullptr) == 0 ? 0 : errno;
#endif
}

// Another system call that blocks without using the CPU, for sandboxes that
// refuse the sleeps (seccomp filters of container runtimes do).
int poll_toward(const timespec& deadline) {
    return poll(nullptr, 0, poll_timeout(time_until(monotonic_now(), deadline))) >= 0 ? 0 : errno;
}

} // namespace

void Sleep(uint32_t milliseconds) {
    // No wait asked for: nothing for the system to refuse, no clock to read.
    if (milliseconds == 0) {
        return;
    }
    const timespec deadline = deadline_after(monotonic_now(), milliseconds);
    // Every attempt aims at the one deadline, and only the monotonic clock
    // says it has passed: a signal or a stop/continue neither cuts the wait
    // short nor starts it over.
    bool sleep_refused = false;
    while (!has_passed(monotonic_now(), deadline)) {
        const int error = sleep_refused ? poll_toward(deadline) : sleep_toward(deadline);
        if (error == 0 || error == EINTR) {
            continue;
        }
        if (sleep_refused) {
            cannot_wait(error);
        }
        sleep_refused = true;
    }
}
