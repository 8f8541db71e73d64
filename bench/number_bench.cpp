// The fixed-six number text: throughput of the f32 and double writers beside std::to_chars, snprintf("%f") and
// a plain copy of the same text (the memory floor), and an exactness sweep against std::to_chars.
//   number_bench                  the timed benchmarks
//   number_bench --sweep [N]      checks N f32 values (default 10^9, spread over every bit pattern: every fourth
//                                 one, with a rotating low bit pair) through the f32 and double writers, and every
//                                 eighth scaled by 0.01 through the double writer, on two threads; prints the
//                                 count, the mismatches and the time, and exits 1 on any mismatch
#include "varn/core/Number.hpp"

#include <benchmark/benchmark.h>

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

bool same(char* a, char* aEnd, double value) {
    char b[varn::FIXED6_MAX_CHARS];
    char* bEnd = std::isnan(value) ? std::strcpy(b, "nan") + 3
                                   : std::to_chars(b, b + sizeof b, value, std::chars_format::fixed, 6).ptr;
    return aEnd - a == bEnd - b && std::memcmp(a, b, static_cast<std::size_t>(aEnd - a)) == 0;
}

int sweep(std::uint64_t count) {
    std::atomic<std::uint64_t> mismatches{0};
    auto part = [&](std::uint64_t first, std::uint64_t last) {
        char text[varn::FIXED6_MAX_CHARS];
        std::uint64_t bad = 0;
        for (std::uint64_t i = first; i < last; ++i) {
            auto bits = static_cast<std::uint32_t>((i * 4 + (i >> 10) % 4) % (std::uint64_t(1) << 32));
            float f = std::bit_cast<float>(bits);
            double wide = f;
            bool ok = same(text, varn::writeFixed6(text, f), wide) && same(text, varn::writeFixed6(text, wide), wide);
            if (i % 8 == 0) {
                double scaled = wide * 0.01;
                ok = ok && same(text, varn::writeFixed6(text, scaled), scaled);
            }
            if (!ok && bad++ < 5) {
                std::fprintf(stderr, "mismatch at f32 bits %08X\n", static_cast<unsigned>(bits));
            }
        }
        mismatches += bad;
    };
    auto start = std::chrono::steady_clock::now();
    std::thread other(part, count / 2, count);
    part(0, count / 2);
    other.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fixed-six sweep: %llu f32 values (and %llu scaled doubles) against std::to_chars: %llu mismatches, "
                "%.1f s\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>((count + 7) / 8),
                static_cast<unsigned long long>(mismatches.load()), seconds);
    return mismatches.load() == 0 ? 0 : 1;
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
