// SPDX-License-Identifier: MIT
#include "platform_sleep.hpp"
#include "run_delay.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Stands in for the platform's wait: records each request instead of waiting.
namespace {
std::vector<std::uint32_t> recorded_waits;
} // namespace

#if defined(_WIN32)
namespace {
void WINAPI record_sleep(DWORD milliseconds) {
    recorded_waits.push_back(milliseconds);
}
} // namespace

// The logic calls KERNEL32's Sleep through the import table, by the pointer
// that this symbol names; defined here, it is linked in place of the import
// library's, so the logic's code is the product's, unchanged.
#if defined(_WIN64)
#define IMPORT_POINTER "__imp_Sleep"
#else
#define IMPORT_POINTER "__imp__Sleep@4"
#endif
extern "C" void(WINAPI* const sleep_import)(DWORD) __asm__(IMPORT_POINTER) = record_sleep;
#else
void Sleep(std::uint32_t milliseconds) {
    recorded_waits.push_back(milliseconds);
}
#endif

namespace {

struct Case {
    const char* argument;
    std::uint32_t milliseconds;
};

constexpr Case cases[] = {
    {"0", 0},
    {"abc", 0},
    {"1", 1'000},
    {"5", 5'000},
    {"4294967", 4'294'967'000}, // the longest wait that is not wrapped
    {"4294968", 704},           // the first count whose thousandfold reaches 2^32
    {"-1", 4'294'966'296},      // 2^32 - 1000: about 49.7 days
    {"2147483647", 4'294'966'296},
    {"-2147483648", 0},
    {"4294967295", 4'294'966'296},
    {"420906795", 4'294'967'288}, // the longest wait of all: 2^32 - 8 ms
    {"-115964117", 4'294'967'288},
};

int run(std::vector<const char*> argv) {
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    const char* const envp[] = {"PATH=/bin", nullptr};
    return run_delay(argc, argv.data(), envp);
}

class RunDelay : public testing::Test {
protected:
    void SetUp() override { recorded_waits.clear(); }
};

TEST_F(RunDelay, SleepsTheThousandfoldModulo2To32) {
    for (const Case& c : cases) {
        recorded_waits.clear();
        EXPECT_EQ(run({"delay", c.argument}), 0) << c.argument;
        EXPECT_EQ(recorded_waits, std::vector<std::uint32_t>{c.milliseconds}) << c.argument;
    }
}

TEST_F(RunDelay, IgnoresArgumentsAfterTheFirst) {
    EXPECT_EQ(run({"delay", "3", "-1", "x", ""}), 0);
    EXPECT_EQ(recorded_waits, std::vector<std::uint32_t>{3'000});
}

TEST_F(RunDelay, EmptyArgumentWaitsNothing) {
    EXPECT_EQ(run({"delay", ""}), 0);
    EXPECT_EQ(recorded_waits, std::vector<std::uint32_t>{0});
}

TEST_F(RunDelay, WithoutArgumentPrintsUsageAndDoesNotWait) {
    for (const std::vector<const char*>& argv :
         {std::vector<const char*>{"delay"}, std::vector<const char*>{}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(argv), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: delay SECONDS\n");
        EXPECT_TRUE(recorded_waits.empty());
    }
}

TEST(MillisecondsFor, IsAlwaysAMultipleOfEightAndNeverForever) {
    // 0xFFFFFFFF is the one value Windows' Sleep takes as "never return".
    for (std::int64_t seconds = -2'147'483'648; seconds <= 2'147'483'647; seconds += 65'537) {
        const std::uint32_t wait = milliseconds_for(static_cast<std::int32_t>(seconds));
        EXPECT_EQ(wait % 8U, 0U) << seconds;
        EXPECT_EQ(wait, static_cast<std::uint32_t>((seconds * 1000) & 0xFFFF'FFFF)) << seconds;
    }
}

} // namespace
