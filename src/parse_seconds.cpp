// SPDX-License-Identifier: MIT
#include "parse_seconds.hpp"

namespace {

// The byte classes are spelled out rather than taken from <cctype> so that no
// locale, code page or signedness of char can change the result: 0xA0 and
// every other byte above 0x7F are neither white space nor digits.
constexpr bool is_white_space(unsigned char byte) {
    return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}

constexpr bool is_digit(unsigned char byte) {
    return byte >= 0x30 && byte <= 0x39;
}

} // namespace

int32_t parse_seconds(const char* text) {
    const auto* byte = reinterpret_cast<const unsigned char*>(text);
    while (is_white_space(*byte)) {
        ++byte;
    }
    const bool negative = *byte == '-';
    if (negative || *byte == '+') {
        ++byte;
    }
    // Unsigned, so that long digit runs wrap instead of overflowing.
    uint32_t value = 0;
    for (; is_digit(*byte); ++byte) {
        value = value * 10U + (*byte - 0x30U);
    }
    if (negative) {
        value = 0U - value;
    }
    return static_cast<int32_t>(value);
}
