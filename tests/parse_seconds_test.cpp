// SPDX-License-Identifier: MIT
#include "parse_seconds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct Case {
    const char* text;
    std::int32_t seconds;
};

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

constexpr Case cases[] = {
    // No number where one should begin.
    {"", 0},
    {" \t", 0},
    {"-", 0},
    {"+", 0},
    {"abc", 0},
    // The number ends at the first byte that is not a digit.
    {"12abc", 12},
    {"1.5", 1},
    {"0x1F", 0},
    {"4 2", 4},
    {"3\n", 3},
    {"007", 7},
    // One sign, directly before the digits.
    {"+7", 7},
    {"-3", -3},
    {"--3", 0},
    {"+-3", 0},
    {"-+3", 0},
    {"- 3", 0},
    // Exactly the six ASCII white-space bytes are skipped.
    {"\t\n\v\f\r 42", 42},
    {" -42", -42},
    // clang-format off
    {"\xA0" "42", 0},
    {"\x85" "42", 0},
    {"\xFF" "42", 0},
    {"\x1C" "42", 0},
    {"\x08" "42", 0},
    // clang-format on
    // Digits above 0x39 and below 0x30 are not digits.
    {"/1", 0},
    {":1", 0},
    {"1\xB9", 1},
    // The 32-bit range and beyond it: wrap-around, never saturation.
    {"2147483647", int32_max},
    {"-2147483647", -int32_max},
    {"2147483648", int32_min},
    {"-2147483648", int32_min},
    {"4294967295", -1},
    {"4294967296", 0},
    {"4294967301", 5},
    {"-4294967297", -1},
    {"18446744073709551617", 1},
    {"000000000000000000000000000000000000009", 9},
};

TEST(ParseSeconds, ConvertsEveryText) {
    for (const Case& c : cases) {
        EXPECT_EQ(parse_seconds(c.text), c.seconds) << "text: \"" << c.text << '"';
    }
}

TEST(ParseSeconds, StopsAtTheTerminatingNull) {
    // Bytes after the terminator must never be read as part of the number.
    const char text[] = {'1', '2', '\0', '3', '4', '\0'};
    EXPECT_EQ(parse_seconds(text), 12);
}

} // namespace
