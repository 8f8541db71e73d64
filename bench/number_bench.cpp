// The fixed-six number text: throughput of the f32 and double writers beside std::to_chars, snprintf("%f") and
// a plain copy of the same text (the memory floor), and an exactness sweep against "%f".
//   number_bench                  the timed benchmarks
//   number_bench --sweep [N]      checks N f32 values (default 10^9, spread evenly over every bit pattern) through
//                                 the f32 and double writers, and every eighth scaled by 0.01 through the double
//                                 writer, on every core, against the exact %f text made in integers; every 256th
//                                 value and a set of edges (every exponent, the exact halves) also against
//                                 snprintf("%f"), which keeps the integer reference honest. Prints the counts, the
//                                 mismatches and the time, and exits 1 on any mismatch
#include "varn/core/Number.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t VALUES = 1 << 20;

// Values as the models hold them: positions of a few metres, unit normals, texture coordinates.
const std::vector<float>& values() {
    static const std::vector<float> out = [] {
        std::mt19937 rng(25);
        std::uniform_real_distribution<float> metres(-50.0f, 50.0f);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<float> v(VALUES);
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = i % 3 == 0 ? metres(rng) : unit(rng);
        }
        return v;
    }();
    return out;
}

template <typename Write>
void run(benchmark::State& state, Write write) {
    std::vector<char> buffer(VALUES * 16 + varn::FIXED6_MAX_CHARS);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* p = buffer.data();
        for (float f : values()) {
            p = write(p, f);
            *p++ = ' ';
        }
        bytes = static_cast<std::size_t>(p - buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VALUES));
}

void BM_Fixed6Float(benchmark::State& state) {
    run(state, [](char* p, float f) { return varn::writeFixed6(p, f); });
}

void BM_Fixed6Double(benchmark::State& state) {
    run(state, [](char* p, float f) { return varn::writeFixed6(p, static_cast<double>(f)); });
}

void BM_ToCharsFixed6(benchmark::State& state) {
    run(state, [](char* p, float f) {
        return std::to_chars(p, p + varn::FIXED6_MAX_CHARS, static_cast<double>(f), std::chars_format::fixed, 6).ptr;
    });
}

void BM_Snprintf(benchmark::State& state) {
    run(state, [](char* p, float f) { return p + std::snprintf(p, varn::FIXED6_MAX_CHARS, "%f", double(f)); });
}

// The floor: copying the finished text, as a writer at memory speed would cost.
void BM_CopyText(benchmark::State& state) {
    std::vector<char> text(VALUES * 16);
    char* p = text.data();
    for (float f : values()) {
        p = varn::writeFixed6(p, f);
        *p++ = ' ';
    }
    auto bytes = static_cast<std::size_t>(p - text.data());
    std::vector<char> copy(bytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VALUES));
}

BENCHMARK(BM_Fixed6Float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fixed6Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCharsFixed6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyText)->Unit(benchmark::kMillisecond);

__extension__ typedef unsigned __int128 u128;  // exact products up to 2^127

// Writes the decimal digits of value.
char* writeInteger(char* out, u128 value) {
    constexpr std::uint64_t TEN19 = 10'000'000'000'000'000'000ULL;
    char digits[40];
    char* end = digits + sizeof digits;
    char* p = end;
    auto low = static_cast<std::uint64_t>(value);
    std::uint64_t high = 0;
    if ((value >> 64) != 0) {
        low = static_cast<std::uint64_t>(value % TEN19);
        high = static_cast<std::uint64_t>(value / TEN19);  // below 2^64 for values below 2^127
        for (int k = 0; k < 19; ++k) {
            *--p = static_cast<char>('0' + low % 10);
            low /= 10;
        }
        low = high;
    }
    do {
        *--p = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    std::memcpy(out, p, static_cast<std::size_t>(end - p));
    return out + (end - p);
}

// The exact "%f" text of a finite value below 2^127 in magnitude, made with nothing but integers: the value is
// m * 2^e exactly, and %f prints m * 2^e * 10^6 rounded to an integer (an exact half to the even neighbour) as
// its integer part, a point and six decimals, after a minus sign when the sign bit is set. Null beyond that range.
char* exactFixed6(char* out, double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased == 0x7FF) {
        return nullptr;
    }
    if (biased == 0) {
        biased = 1;
    } else {
        m |= std::uint64_t(1) << 52;
    }
    int e = biased - 1075;  // value = m * 2^e
    if (m != 0) {
        int zeros = std::countr_zero(m);
        m >>= zeros;
        e += zeros;
    }
    u128 n = 0;  // the value in millionths
    if (e >= 0) {
        if (e + std::bit_width(m) > 107) {  // times 10^6 must stay below 2^127
            return nullptr;
        }
        n = (u128(m) << e) * 1'000'000;
    } else if (-e < 100) {  // m * 10^6 is below 2^73: a shift of 100 or more leaves less than a half
        int s = -e;
        u128 product = u128(m) * 1'000'000;
        n = product >> s;
        u128 rest = product & ((u128(1) << s) - 1);
        u128 half = u128(1) << (s - 1);
        if (rest > half || (rest == half && (n & 1) != 0)) {
            ++n;
        }
    }
    if ((bits >> 63) != 0) {
        *out++ = '-';
    }
    out = writeInteger(out, n / 1'000'000);
    *out++ = '.';
    auto decimals = static_cast<std::uint32_t>(n % 1'000'000);
    for (int k = 5; k >= 0; --k) {
        out[k] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return out + 6;
}

bool equal(const char* a, const char* aEnd, const char* b, const char* bEnd) {
    return aEnd - a == bEnd - b && std::memcmp(a, b, static_cast<std::size_t>(aEnd - a)) == 0;
}

struct Tally {
    std::atomic<std::uint64_t> values{0};      // checked against the integer reference
    std::atomic<std::uint64_t> printf{0};      // of those, also against snprintf("%f") itself
    std::atomic<std::uint64_t> mismatches{0};  // any difference, of the formatter or of the reference
    std::atomic<int> reported{0};
};

// Checks value through the double writer (and, when f32, the f32 writer) against the integer reference, and with
// withPrintf all three against snprintf("%f").
void check(Tally& tally, double value, const float* f32, bool withPrintf) {
    char expected[varn::FIXED6_MAX_CHARS];
    char text[varn::FIXED6_MAX_CHARS];
    char* expectedEnd = exactFixed6(expected, value);
    bool ok = true;
    if (expectedEnd == nullptr) {
        // Beyond the reference's range (no f32 and none of their hundredths): snprintf alone.
        expectedEnd = expected + std::snprintf(expected, sizeof expected, "%f", value);
        withPrintf = false;
    }
    ok = ok && equal(text, varn::writeFixed6(text, value), expected, expectedEnd);
    if (f32 != nullptr) {
        ok = ok && equal(text, varn::writeFixed6(text, *f32), expected, expectedEnd);
    }
    if (withPrintf) {
        int length = std::snprintf(text, sizeof text, "%f", value);
        ok = ok && equal(text, text + length, expected, expectedEnd);
        ++tally.printf;
    }
    ++tally.values;
    if (!ok) {
        ++tally.mismatches;
        if (tally.reported++ < 5) {
            std::fprintf(stderr, "mismatch at %a\n", value);
        }
    }
}

// The edges, every one against snprintf too: for every exponent of f32 and of double, both signs, the smallest,
// largest and middle mantissas, and the exact halves of a millionth (x * 10^6 lands on a half exactly when x is an
// odd multiple of 2^-7) with their neighbours.
void edges(Tally& tally) {
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
        for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
            for (std::uint32_t mantissa : {0u, 1u, 2u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu}) {
                float f = std::bit_cast<float>(sign << 31 | exponent << 23 | mantissa);
                check(tally, f, &f, true);
            }
        }
        for (std::uint64_t exponent = 0; exponent < 2047; ++exponent) {
            for (std::uint64_t mantissa : {std::uint64_t(0), std::uint64_t(1), (std::uint64_t(1) << 52) - 1}) {
                check(tally, std::bit_cast<double>(std::uint64_t(sign) << 63 | exponent << 52 | mantissa), nullptr,
                      true);
            }
        }
    }
    for (std::int64_t k = -(1 << 20); k < (1 << 20); k += 2) {
        double tie = std::ldexp(static_cast<double>(k | 1), -7);
        for (double x : {tie, std::nextafter(tie, -INFINITY), std::nextafter(tie, INFINITY)}) {
            float f = static_cast<float>(x);
            check(tally, x, static_cast<double>(f) == x ? &f : nullptr, true);
        }
    }
}

// count f32 values spread evenly over every bit pattern (the i-th is i * 2^32 / count), each through the f32 and
// double writers, every eighth also scaled by 0.01 through the double writer; every 256th also against snprintf.
int sweep(std::uint64_t count) {
    Tally tally;
    std::atomic<std::uint64_t> nans{0};
    auto part = [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; ++i) {
            auto bits = static_cast<std::uint32_t>((static_cast<u128>(i) << 32) / count);
            float f = std::bit_cast<float>(bits);
            if (std::isnan(f)) {
                // The writers print "nan" whatever the sign; snprintf writes "-nan" for a negative one.
                char text[varn::FIXED6_MAX_CHARS];
                if (!equal(text, varn::writeFixed6(text, f), "nan", "nan" + 3)) {
                    ++tally.mismatches;
                }
                ++nans;
                continue;
            }
            double wide = f;
            check(tally, wide, &f, i % 256 == 0);
            if (i % 8 == 0) {
                check(tally, wide * 0.01, nullptr, i % 2048 == 0);
            }
        }
    };
    auto start = std::chrono::steady_clock::now();
    edges(tally);
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        helpers.emplace_back(part, count * t / threads, count * (t + 1) / threads);
    }
    part(0, count / threads);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fixed-six sweep: %llu f32 bit patterns spread over all 2^32 (%llu NaNs print \"nan\"), %llu values "
                "in all with their hundredths and the edges, each against the exact integer %%f, %llu of them also "
                "against snprintf(\"%%f\"): %llu mismatches, %.1f s on %u threads\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(nans.load()),
                static_cast<unsigned long long>(tally.values.load()),
                static_cast<unsigned long long>(tally.printf.load()),
                static_cast<unsigned long long>(tally.mismatches.load()), seconds, threads);
    return tally.mismatches.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--sweep") {
        return sweep(argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000'000ULL);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
