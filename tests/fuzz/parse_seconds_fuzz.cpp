// SPDX-License-Identifier: MIT
// Compares the program's conversion and wait, over arbitrary argument bytes,
// with a reference written to be obviously right rather than fast: it works
// in 64-bit signed arithmetic and shares no code with the program.
#include "parse_seconds.hpp"
#include "platform_sleep.hpp"
#include "run_delay.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::int64_t two_to_32 = std::int64_t{1} << 32;

std::int64_t reduce(std::int64_t value) {
    return ((value % two_to_32) + two_to_32) % two_to_32;
}

std::int32_t reference_seconds(std::string_view text) {
    constexpr std::string_view white_space = " \t\n\v\f\r";
    std::size_t at = 0;
    while (at < text.size() && white_space.find(text[at]) != std::string_view::npos) {
        ++at;
    }
    std::int64_t sign = 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        sign = text[at] == '-' ? -1 : 1;
        ++at;
    }
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = reduce(value * 10 + (text[at] - '0'));
    }
    const std::int64_t low_bits = reduce(sign * value);
    return static_cast<std::int32_t>(low_bits >= two_to_32 / 2 ? low_bits - two_to_32 : low_bits);
}

std::uint32_t reference_milliseconds(std::int32_t seconds) {
    return static_cast<std::uint32_t>(reduce(std::int64_t{seconds} * 1000));
}

std::uint32_t slept = 0;
int sleeps = 0;

} // namespace

void Sleep(std::uint32_t milliseconds) {
    slept = milliseconds;
    ++sleeps;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An argument ends at its first null byte, as on any command line.
    std::string argument(reinterpret_cast<const char*>(data), size);
    argument.resize(argument.find('\0') == std::string::npos ? size : argument.find('\0'));

    const std::int32_t expected_seconds = reference_seconds(argument);
    if (parse_seconds(argument.c_str()) != expected_seconds) {
        std::abort();
    }

    const char* const argv[] = {"delay", argument.c_str(), nullptr};
    const char* const envp[] = {nullptr};
    sleeps = 0;
    if (run_delay(2, argv, envp) != 0 || sleeps != 1 ||
        slept != reference_milliseconds(expected_seconds)) {
        std::abort();
    }
    return 0;
}
