// SPDX-License-Identifier: MIT
#include "sleep_posix.hpp"

#include "platform_sleep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <utility>

#include <sys/time.h>

namespace {

constexpr std::time_t latest = std::numeric_limits<std::time_t>::max();

struct Case {
    timespec now;
    std::uint32_t milliseconds;
    timespec deadline;
};

const Case cases[] = {
    {{100, 0}, 0, {100, 0}},
    {{100, 5}, 1, {100, 1'000'005}},
    {{100, 0}, 1'500, {101, 500'000'000}},
    // Carrying a whole second out of the nanoseconds, also where they make
    // exactly one: 1'000'000'000 ns is no valid tv_nsec.
    {{100, 999'999'999}, 1, {101, 999'999}},
    {{100, 999'000'000}, 1, {101, 0}},
    {{100, 1'000'000}, 999, {101, 0}},
    {{100, 999'999'999}, 999, {101, 998'999'999}},
    // The longest wait a count of seconds can ask for: 2^32 - 8 ms.
    {{0, 0}, 4'294'967'288, {4'294'967, 288'000'000}},
    {{1'000, 999'999'999}, 4'294'967'288, {4'295'968, 287'999'999}},
    // The longest a Sleep can be asked for, and the most nanoseconds to
    // carry: the sums stay within a 32-bit long.
    {{0, 0}, 4'294'967'295, {4'294'967, 295'000'000}},
    {{100, 999'999'999}, 4'294'967'295, {4'295'068, 294'999'999}},
    {{0, 999'999'999}, 4'294'966'999, {4'294'967, 998'999'999}},
    // Near the end of time_t the deadline stops at the last instant.
    {{latest - 4'294'967, 0}, 4'294'967'288, {latest, 288'000'000}},
    {{latest, 0}, 1, {latest, 1'000'000}},
    {{latest - 4'294'967, 800'000'000}, 4'294'967'288, {latest, 999'999'999}},
    {{latest - 1, 500'000'000}, 2'000, {latest, 999'999'999}},
    {{latest, 999'999'999}, 1, {latest, 999'999'999}},
};

TEST(DeadlineAfter, AddsWithoutOverflow) {
    for (const Case& c : cases) {
        const timespec deadline = deadline_after(c.now, c.milliseconds);
        EXPECT_EQ(deadline.tv_sec, c.deadline.tv_sec)
            << c.now.tv_sec << " + " << c.milliseconds << " ms";
        EXPECT_EQ(deadline.tv_nsec, c.deadline.tv_nsec)
            << c.now.tv_sec << " + " << c.milliseconds << " ms";
    }
}

// A monotonic clock may read anything (time namespaces move it), and the
// deadline carries on past 2^31 s: 32-bit targets too are built with a
// 64-bit time_t.
TEST(DeadlineAfter, GoesOnPastTheEndOf32BitTime) {
    constexpr std::int64_t int32_end = std::numeric_limits<std::int32_t>::max();
    const timespec deadline = deadline_after({static_cast<std::time_t>(int32_end), 0}, 1'500);
    EXPECT_EQ(static_cast<std::int64_t>(deadline.tv_sec), int32_end + 1)
        << "time_t has " << sizeof(std::time_t) * 8 << " bits";
    EXPECT_EQ(deadline.tv_nsec, 500'000'000);
}

TEST(TimeUntil, CountsDownToZeroAndStaysThere) {
    const timespec deadline{100, 500'000'000};
    const std::pair<timespec, timespec> cases[] = {
        {{0, 0}, {100, 500'000'000}},
        {{99, 600'000'000}, {0, 900'000'000}},
        {{100, 499'999'999}, {0, 1}},
        // Borrowing a second for the nanoseconds.
        {{98, 999'999'999}, {1, 500'000'001}},
        {{100, 500'000'000}, {0, 0}},
        {{100, 500'000'001}, {0, 0}},
        {{101, 0}, {0, 0}},
        {{latest, 999'999'999}, {0, 0}},
    };
    for (const auto& [now, remaining] : cases) {
        const timespec got = time_until(now, deadline);
        EXPECT_EQ(got.tv_sec, remaining.tv_sec) << now.tv_sec << "." << now.tv_nsec;
        EXPECT_EQ(got.tv_nsec, remaining.tv_nsec) << now.tv_sec << "." << now.tv_nsec;
    }
}

TEST(PollTimeout, RoundsUpToWholeMillisecondsAndFitsAnInt) {
    constexpr int longest = INT_MAX / 1000 * 1000;
    const std::pair<timespec, int> cases[] = {
        {{0, 0}, 0},
        {{0, 1}, 1},
        {{0, 1'000'000}, 1},
        {{0, 1'000'001}, 2},
        {{1, 500'000'000}, 1'500},
        {{INT_MAX / 1000 - 1, 999'999'999}, longest},
        {{INT_MAX / 1000, 0}, longest},
        // The whole seconds of the cap and more than 0.647 s besides: the
        // sum in milliseconds no longer fits an int.
        {{INT_MAX / 1000, 647'000'001}, longest},
        {{INT_MAX / 1000, 999'999'999}, longest},
        {{4'294'967, 288'000'000}, longest},
    };
    for (const auto& [remaining, milliseconds] : cases) {
        EXPECT_EQ(poll_timeout(remaining), milliseconds)
            << remaining.tv_sec << "." << remaining.tv_nsec;
    }
}

volatile std::sig_atomic_t interruptions = 0;

// A handler installed without SA_RESTART makes every sleep it interrupts
// return early with EINTR; the wait must go on to its deadline regardless.
TEST(Sleep, GoesOnToTheDeadlineThroughSignals) {
    struct sigaction count_interruption {};
    count_interruption.sa_handler = [](int) { interruptions = interruptions + 1; };
    sigemptyset(&count_interruption.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &count_interruption, &previous), 0);
    const itimerval every_3ms = {{0, 3'000}, {0, 3'000}};
    const itimerval off{};
    interruptions = 0;

    timespec cpu_before{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_before);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_3ms, nullptr), 0);
    Sleep(1'000);
    setitimer(ITIMER_REAL, &off, nullptr);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    timespec cpu_after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_after);
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_GT(interruptions, 100) << "the timer hardly interrupted the wait";
    EXPECT_GE(elapsed.count(), 1.0);
    EXPECT_LT(elapsed.count(), 1.9);
    const timespec cpu = time_until(cpu_before, cpu_after);
    EXPECT_LT(static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9, 0.25);
}

} // namespace
