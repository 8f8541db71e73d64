// The fast fixed-six formatter against std::to_chars: random reals, f32 values, exact ties and their neighbours.
#include "varn/core/Number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

std::string reference(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// Counts mismatches and reports the first few.
struct Checker {
    int failures = 0;
    void operator()(double value) {
        std::string fast;
        varn::appendFixed6(fast, value);
        std::string expected = reference(value);
        if (fast != expected && ++failures <= 5) {
            ADD_FAILURE() << std::hexfloat << value << ": " << fast << " != " << expected;
        }
    }
};

}  // namespace

TEST(Fixed6, MatchesToCharsOnRandomValues) {
    std::mt19937_64 rng(20261216);
    Checker check;
    for (int i = 0; i < 2'000'000; ++i) {
        // Every finite f32, as the model readers widen them.
        auto bits = static_cast<std::uint32_t>(rng());
        float f = std::bit_cast<float>(bits);
        if (std::isfinite(f)) {
            check(f);
        }
    }
    for (int i = 0; i < 2'000'000; ++i) {
        // Doubles of every sign and mantissa with exponents from 2^-40 to 2^40.
        std::uint64_t mantissa = rng() & ((std::uint64_t(1) << 52) - 1);
        std::uint64_t exponent = 1023 - 40 + rng() % 81;
        std::uint64_t sign = rng() & 1;
        check(std::bit_cast<double>((sign << 63) | (exponent << 52) | mantissa));
    }
    std::uniform_real_distribution<double> uniform(-1000, 1000);
    for (int i = 0; i < 1'000'000; ++i) {
        check(uniform(rng));
    }
    EXPECT_EQ(check.failures, 0);
}

TEST(Fixed6, MatchesToCharsOnTiesAndTheirNeighbours) {
    // x * 10^6 lands on an exact half exactly when x is an odd multiple of 2^-7.
    std::mt19937_64 rng(7);
    Checker check;
    auto around = [&](double tie) {
        double below = tie;
        double above = tie;
        check(tie);
        check(-tie);
        for (int k = 0; k < 3; ++k) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, INFINITY);
            check(below);
            check(above);
            check(-above);
        }
    };
    for (std::int64_t j = 1; j < 400'000; j += 2) {
        around(static_cast<double>(j) / 128);
    }
    for (int i = 0; i < 200'000; ++i) {
        around(static_cast<double>((rng() >> 20) | 1) / 128);  // up to about 3.4e10: the slow path too
    }
    for (double edge : {0.0, -0.0, 5e-7, 4.9999999999999998e-7, 0.9999995, 999999.9999995, 4503599626.9999995,
                        4503599627.0, 1e300, -1e300, 5e-324, double(INFINITY), -double(INFINITY), double(NAN)}) {
        around(edge);
    }
    EXPECT_EQ(check.failures, 0);
    EXPECT_EQ(varn::fixed6(-0.0), "-0.000000");
    EXPECT_EQ(varn::fixed6(0.0078125), "0.007812");
    EXPECT_EQ(varn::fixed6(0.0234375), "0.023438");
    EXPECT_EQ(varn::fixed6(-INFINITY), "-inf");
}

TEST(Fixed6, FloatsGiveTheTextOfTheirDouble) {
    std::mt19937 rng(20261216);
    int failures = 0;
    auto check = [&](float f) {
        char a[varn::FIXED6_MAX_CHARS];
        char b[varn::FIXED6_MAX_CHARS];
        std::string fast(a, varn::writeFixed6(a, f));
        std::string wide(b, varn::writeFixed6(b, static_cast<double>(f)));
        if (fast != wide && ++failures <= 5) {
            ADD_FAILURE() << std::hexfloat << f << ": " << fast << " != " << wide;
        }
    };
    for (int i = 0; i < 2000000; ++i) {
        check(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
    }
    // Ties at the sixth decimal, the edges of the integer path, subnormals, zeros and the special values.
    for (float f : {0.0000005f, 0.0000015f, 0.0000025f, 2.5e-7f, 1.5e-6f, 0.5f, 4503599627.0f, 5.49755813888e11f,
                    5.49755813889e11f, 1e-45f, -0.0f, 0.0f, 3.4028235e38f, -1.17549435e-38f}) {
        check(f);
        check(-f);
    }
    check(std::numeric_limits<float>::infinity());
    check(std::numeric_limits<float>::quiet_NaN());
    for (std::uint32_t bits = 0x35000000; bits < 0x35800000; bits += 97) {  // around 10^-6
        check(std::bit_cast<float>(bits));
    }
}

// The f32 writer against the reference on a sweep that reaches every exponent, both signs, the ends and a sample
// of the middle of every mantissa range, every exact tie at the sixth decimal that an f32 can hold (odd multiples
// of 2^-7) with its neighbours, and the values that carry into a new integer digit.
TEST(Fixed6, FloatSweepOverExponentsTiesAndCarries) {
    int failures = 0;
    std::size_t checked = 0;
    auto check = [&](float f) {
        if (std::isnan(f)) {
            return;
        }
        ++checked;
        char a[varn::FIXED6_MAX_CHARS];
        std::string fast(a, varn::writeFixed6(a, f));
        std::string wide(a, varn::writeFixed6(a, static_cast<double>(f)));
        std::string expected = reference(static_cast<double>(f));
        if ((fast != expected || wide != expected) && ++failures <= 5) {
            ADD_FAILURE() << std::hexfloat << f << ": " << fast << " / " << wide << " != " << expected;
        }
    };
    auto withNeighbours = [&](float f) {
        float below = f;
        float above = f;
        check(f);
        check(-f);
        for (int k = 0; k < 2; ++k) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, INFINITY);
            check(below);
            check(-below);
            check(above);
            check(-above);
        }
    };
    std::mt19937 rng(25);
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
        for (std::uint32_t sign : {0u, 1u}) {
            auto at = [&](std::uint32_t mantissa) {
                check(std::bit_cast<float>(sign << 31 | exponent << 23 | (mantissa & 0x7FFFFF)));
            };
            for (std::uint32_t m = 0; m < 512; ++m) {
                at(m);
                at(0x7FFFFF - m);
                at(rng());
            }
            for (std::uint32_t m = 0; m < 0x800000; m += 4099) {
                at(m);
            }
        }
    }
    for (std::uint32_t j = 1; j < (1u << 24); j += 2 * (61 + j % 7)) {  // exact f32 ties below 2^17, sampled
        withNeighbours(static_cast<float>(j) / 128.0f);
    }
    for (double carry = 1; carry <= 1e9; carry *= 10) {  // 0.9999995, 9.9999995, ...: one more integer digit
        withNeighbours(static_cast<float>(carry - 5e-7));
        withNeighbours(static_cast<float>(carry));
    }
    withNeighbours(5e-7f);
    withNeighbours(std::numeric_limits<float>::denorm_min());
    withNeighbours(std::numeric_limits<float>::min());
    withNeighbours(std::numeric_limits<float>::max());
    check(std::numeric_limits<float>::infinity());
    check(-std::numeric_limits<float>::infinity());
    EXPECT_EQ(failures, 0);
    EXPECT_GT(checked, std::size_t(1'000'000));
}
