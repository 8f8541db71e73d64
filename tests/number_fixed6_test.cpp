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
