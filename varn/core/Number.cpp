#include "varn/core/Number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varn {

namespace {

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* writeFixed6Slow(char* out, double value) {
    return std::to_chars(out, out + FIXED6_MAX_CHARS, value, std::chars_format::fixed, 6).ptr;
}

char* writeScaled(char* out, bool negative, std::uint64_t n);

char* writeText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Writes the decimal digits of value, right-aligned ending at end; returns the first digit.
char* writeDigits(char* end, std::uint64_t value) {
    while (value >= 100) {
        std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        *--end = DIGIT_PAIRS[pair + 1];
        *--end = DIGIT_PAIRS[pair];
    }
    if (value >= 10) {
        std::size_t pair = static_cast<std::size_t>(value) * 2;
        *--end = DIGIT_PAIRS[pair + 1];
        *--end = DIGIT_PAIRS[pair];
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

}  // namespace

// Values scaled by 10^6 stay below 2^52 on the fast path, so the scaled value, its floor and its fraction are exact
// doubles; the exact product is scaled + error (fma gives the rounding error of the product exactly), which decides
// the rounding where the scaled double lands on a half.
char* writeFixed6(char* out, double value) {
    double magnitude = std::fabs(value);
    if (!(magnitude < 4503599627.0)) {  // also NaN and the infinities
        if (std::isnan(value)) {
            return writeText(out, "nan");
        }
        if (std::isinf(value)) {
            return writeText(out, value < 0 ? "-inf" : "inf");
        }
        return writeFixed6Slow(out, value);
    }
    double scaled = magnitude * 1e6;
    // Below 2^52 and not negative: the conversion truncates, which is the floor, and stays exact.
    auto n = static_cast<std::uint64_t>(scaled);
    double fraction = scaled - static_cast<double>(n);
    if (fraction > 0.5) {
        ++n;
    } else if (fraction == 0.5) {
        // Only a half needs the product's rounding error, and it is rare: fma is a library call on most targets.
        double error = std::fma(magnitude, 1e6, -scaled);
        if (error > 0 || (error == 0 && (n & 1) != 0)) {
            ++n;
        }
    }
    return writeScaled(out, std::signbit(value), n);
}

// A float is m * 2^e with m below 2^24, so m * 10^6 fits 64 bits and the rounding to millionths is exact in
// integers: no floating-point steps, which cost more than the digits on CPUs without fma and round instructions.
char* writeFixed6(char* out, float value) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    int exponent = static_cast<int>((bits >> 23) & 0xFF);
    std::uint64_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        return writeFixed6(out, static_cast<double>(value));
    }
    if (exponent == 0) {
        exponent = 1;
    } else {
        mantissa |= 0x800000;
    }
    int shift = exponent - 150;                  // value = mantissa * 2^shift
    std::uint64_t product = mantissa * 1000000;  // below 2^44
    std::uint64_t n = 0;
    if (shift >= 0) {
        if (shift > 19) {
            return writeFixed6(out, static_cast<double>(value));
        }
        n = product << shift;
    } else if (shift > -45) {
        int s = -shift;
        n = product >> s;
        std::uint64_t rest = product & ((std::uint64_t(1) << s) - 1);
        std::uint64_t half = std::uint64_t(1) << (s - 1);
        if (rest > half || (rest == half && (n & 1) != 0)) {
            ++n;
        }
    }
    return writeScaled(out, (bits >> 31) != 0, n);
}

namespace {

// The text of n / 10^6 with six decimals, after a minus sign when negative.
char* writeScaled(char* out, bool negative, std::uint64_t n) {
    std::uint64_t integer = n / 1000000;
    auto decimals = static_cast<std::uint32_t>(n % 1000000);
    // Without branches on the sign and on one or two integer digits, which the numbers of a model mix at random.
    *out = '-';
    out += negative;
    // Most numbers in the files have up to four integer digits: those go straight to the output.
    if (integer < 100) {
        // One digit: the pair's second character, then one the point below overwrites.
        bool one = integer < 10;
        std::memcpy(out, DIGIT_PAIRS + 2 * integer + one, 2);
        out += 2 - one;
    } else if (integer < 1000) {
        *out = static_cast<char>('0' + integer / 100);
        std::memcpy(out + 1, DIGIT_PAIRS + 2 * (integer % 100), 2);
        out += 3;
    } else if (integer < 10000) {
        std::memcpy(out, DIGIT_PAIRS + 2 * (integer / 100), 2);
        std::memcpy(out + 2, DIGIT_PAIRS + 2 * (integer % 100), 2);
        out += 4;
    } else {
        char digits[24];
        char* first = writeDigits(digits + sizeof digits, integer);
        auto length = static_cast<std::size_t>(digits + sizeof digits - first);
        std::memcpy(out, first, length);
        out += length;
    }
    char text[8];
    text[0] = '.';
    std::memcpy(text + 1, DIGIT_PAIRS + 2 * (decimals / 10000), 2);
    std::memcpy(text + 3, DIGIT_PAIRS + 2 * (decimals / 100 % 100), 2);
    std::memcpy(text + 5, DIGIT_PAIRS + 2 * (decimals % 100), 2);
    std::memcpy(out, text, 7);
    return out + 7;
}

}  // namespace

void appendFixed6(std::string& out, double value) {
    char buffer[FIXED6_MAX_CHARS];
    out.append(buffer, writeFixed6(buffer, value));
}

std::string fixed6(double value) {
    std::string out;
    appendFixed6(out, value);
    return out;
}

void appendShortest(std::string& out, double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::size_t n = static_cast<std::size_t>(result.ptr - buffer);
    out.append(buffer, n);
    if (std::isfinite(value) && std::memchr(buffer, '.', n) == nullptr && std::memchr(buffer, 'e', n) == nullptr) {
        out += ".0";
    }
}

}  // namespace varn
