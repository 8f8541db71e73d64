#include "varn/core/Number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varn {

namespace {

char* writeFixed6Slow(char* out, double value) {
    return std::to_chars(out, out + FIXED6_MAX_CHARS, value, std::chars_format::fixed, 6).ptr;
}

char* writeScaled(char* out, bool negative, std::uint64_t n);

char* writeText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

// Values scaled by 10^6 stay below 2^52 on the fast path, so the scaled value, its floor and its fraction are exact
// doubles; the exact product is scaled + error (fma gives the rounding error of the product exactly), which decides
// the rounding where the scaled double lands on a half.
char* detail::writeFixed6Rest(char* out, double value) {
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
    // Without a branch: which way a number rounds is as good as random.
    n += static_cast<std::uint64_t>(fraction > 0.5);
    if (fraction == 0.5) {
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
bool detail::millionthsOf(float value, std::uint64_t& millionths) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    int exponent = static_cast<int>((bits >> 23) & 0xFF);
    std::uint64_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        return false;
    }
    if (exponent == 0) {
        exponent = 1;
    } else {
        mantissa |= 0x800000;
    }
    int shift = exponent - 150;                  // value = mantissa * 2^shift
    std::uint64_t product = mantissa * 1000000;  // below 2^44
    millionths = 0;
    if (shift >= 0) {
        if (shift > 19) {
            return false;
        }
        millionths = product << shift;
    } else if (shift > -45) {
        // Half to even without a branch: adding just under a half, and one more when the kept part is odd,
        // carries into the kept part exactly when the rest is above a half, or a half beside an odd part.
        int s = -shift;
        std::uint64_t half = std::uint64_t(1) << (s - 1);
        millionths = (product + (half - 1) + ((product >> s) & 1)) >> s;
    }
    return true;
}

char* detail::writeFixed6Rest(char* out, float value) {
    std::uint64_t n = 0;
    if (!millionthsOf(value, n)) {
        return writeFixed6(out, static_cast<double>(value));
    }
    return writeScaled(out, std::signbit(value), n);
}

namespace {

// The text of n / 10^6 with six decimals, after a minus sign when negative.
char* writeScaled(char* out, bool negative, std::uint64_t n) {
    *out = '-';
    out += negative;
    if (n < 100'000'000) {
        return detail::writeMillionths(out, false, static_cast<std::uint32_t>(n));
    }
    out = writeInteger(out, n / 1'000'000);
    std::uint64_t digits = detail::digits8(static_cast<std::uint32_t>(n % 1'000'000)) + detail::ASCII_ZEROS;
    std::uint64_t decimals = ((digits >> 8) & ~std::uint64_t(0xFF)) | '.';
    std::memcpy(out, &decimals, 8);
    return out + 7;
}

}  // namespace

char* writeInteger(char* out, std::uint64_t value) {
    constexpr std::uint64_t E8 = 100'000'000;
    if (value < E8) {
        return detail::writeDigits8(out, static_cast<std::uint32_t>(value));
    }
    if (value < E8 * E8) {
        out = detail::writeDigits8(out, static_cast<std::uint32_t>(value / E8));
    } else {
        out = detail::writeDigits8(out, static_cast<std::uint32_t>(value / (E8 * E8)));
        std::uint64_t middle = detail::digits8(static_cast<std::uint32_t>(value / E8 % E8)) + detail::ASCII_ZEROS;
        std::memcpy(out, &middle, 8);
        out += 8;
    }
    std::uint64_t low = detail::digits8(static_cast<std::uint32_t>(value % E8)) + detail::ASCII_ZEROS;
    std::memcpy(out, &low, 8);
    return out + 8;
}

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
