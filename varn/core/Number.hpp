// Number text. Reals in generated text are fixed-point with exactly six decimals, correctly rounded like "%f"
// ("-0.000000" for negative zero, "nan", "inf", "-inf"); JSON reals use the shortest form that reads back.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace varn {

namespace detail {

static_assert(std::endian::native == std::endian::little, "the digit words are stored least significant byte first");

// The eight decimal digits of n (below 10^8, leading zeros included) as byte values 0 to 9, the first digit in the
// lowest byte, so that storing the word writes them in reading order. A few multiplications split n into halves,
// quarters and single digits side by side in one register: x * 10486 >> 20 is x / 100 below 10^4 and
// x * 103 >> 10 is x / 10 below 100.
inline std::uint64_t digits8(std::uint32_t n) {
    std::uint64_t halves = n / 10000 | std::uint64_t(n % 10000) << 32;
    std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007FULL;
    std::uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
    std::uint64_t tens = (quarters * 103 >> 10) & 0x000F000F000F000FULL;
    return tens | (quarters - tens * 10) << 8;
}

inline constexpr std::uint64_t ASCII_ZEROS = 0x3030303030303030ULL;

// Writes n (below 10^8) without leading zeros at out, which has room for 8 bytes, and returns the end.
inline char* writeDigits8(char* out, std::uint32_t n) {
    std::uint64_t digits = digits8(n);
    // Leading zero digits are zero bytes at the low end; the last digit always stays.
    int zeros = std::countr_zero(digits | std::uint64_t(1) << 63) / 8;
    std::uint64_t text = (digits + ASCII_ZEROS) >> (8 * zeros);
    std::memcpy(out, &text, 8);
    return out + 8 - zeros;
}

// Writes n / 10^6 (n below 10^8) with six decimals, after a minus sign when negative, at out, which has room for
// 11 bytes, and returns the end. Without branches on the sign and on one or two integer digits, which the numbers
// of a model mix at random: the eight digits of n are the two integer digits and the six decimals.
inline char* writeMillionths(char* out, bool negative, std::uint32_t n) {
    *out = '-';
    out += negative;
    std::uint64_t digits = digits8(n) + ASCII_ZEROS;
    bool one = n < 10'000'000;  // one integer digit: the first, a zero, is dropped
    auto integer = static_cast<std::uint16_t>(digits >> (8 * one));
    std::memcpy(out, &integer, 2);
    out += 2 - one;
    std::uint64_t decimals = ((digits >> 8) & ~std::uint64_t(0xFF)) | '.';
    std::memcpy(out, &decimals, 8);
    return out + 7;
}

// Every value, beyond the inline paths below.
char* writeFixed6Rest(char* out, double value);
char* writeFixed6Rest(char* out, float value);

// The magnitude of a finite float in millionths, rounded as its fixed-six text shows it; false when that is past
// 2^63 (a float of 2^43 or more).
bool millionthsOf(float value, std::uint64_t& millionths);

}  // namespace detail

// Room that writeInteger needs at out: the 20 digits of the largest value and the bytes it writes past them.
inline constexpr std::size_t INTEGER_MAX_CHARS = 24;
// Writes value in decimal at out (room for INTEGER_MAX_CHARS) and returns the end of the text.
char* writeInteger(char* out, std::uint64_t value);

// Appends value as "%f" would print it.
void appendFixed6(std::string& out, double value);
// The most characters writeFixed6 writes (the largest doubles have 309 integer digits).
inline constexpr std::size_t FIXED6_MAX_CHARS = 330;
// Writes value as "%f" would print it at out (room for FIXED6_MAX_CHARS) and returns the end of the text. Values
// below 100 in magnitude, most of those in models, take an inline path: below 2^52 the scaled value, its floor and
// its fraction are exact doubles, so only a fraction of exactly a half needs the longer path's exact product.
inline char* writeFixed6(char* out, double value) {
    double scaled = std::fabs(value) * 1e6;
    if (scaled < 99'999'999.0) {  // false for NaN too
        auto n = static_cast<std::int64_t>(scaled);
        double fraction = scaled - static_cast<double>(n);
        if (fraction != 0.5) {
            // Without a branch: which way a number rounds is as good as random.
            n += static_cast<std::int64_t>(fraction > 0.5);
            return detail::writeMillionths(out, std::signbit(value), static_cast<std::uint32_t>(n));
        }
    }
    return detail::writeFixed6Rest(out, value);
}

// The same text for a float, with integers only: a normal float below 64 is m * 2^-s with m below 2^24 and s from
// 18 to 44, so m * 10^6 fits 64 bits and its rounding to millionths (half to even) is exact.
inline char* writeFixed6(char* out, float value) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    auto exponent = static_cast<int>((bits >> 23) & 0xFF);
    if (static_cast<unsigned>(exponent - 106) <= 26) {
        int s = 150 - exponent;
        std::uint64_t product = ((bits & 0x7FFFFF) | 0x800000) * std::uint64_t(1'000'000);
        std::uint64_t half = std::uint64_t(1) << (s - 1);
        // Adding just under a half, and one more when the kept part is odd, carries exactly when it should round up.
        std::uint64_t n = (product + (half - 1) + ((product >> s) & 1)) >> s;
        return detail::writeMillionths(out, (bits >> 31) != 0, static_cast<std::uint32_t>(n));
    }
    if ((bits & 0x7FFFFFFF) == 0) {  // zeros, common in models
        return detail::writeMillionths(out, (bits >> 31) != 0, 0);
    }
    return detail::writeFixed6Rest(out, value);
}
std::string fixed6(double value);

// Appends the shortest decimal text that reads back to the same double; integral values keep a ".0" so they
// stay reals for typed readers. Not-finite values have no such text: callers decide (JSON writes null).
void appendShortest(std::string& out, double value);

}  // namespace varn
