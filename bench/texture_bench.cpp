// Textures: 4096x4096 BC1 and BC3 files decoded to RGBA, and the decoded pixels encoded as PNG (compressed, as files
// get them, and stored, as the viewer's page does). MB/s are of RGBA pixels (4 bytes each) for both, so decoding
// and PNG encoding compare directly.
//   texture_bench                 the timed benchmarks
//   texture_bench --write DIR     writes DIR/bc1.dds and DIR/bc3.dds for the side-by-side script
#include "tests/support/DdsBuilder.hpp"
#include "varn/core/File.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

namespace {

using varn::test::DdsLayout;

constexpr std::uint32_t kSide = 4096;

// The builders' ramps with a little deterministic noise on top, closer to a painted texture than pure ramps
// (PNG would compress those unrealistically well).
const std::vector<std::uint8_t>& picture() {
    static const std::vector<std::uint8_t> px = [] {
        std::vector<std::uint8_t> p = varn::test::ddsPicture(kSide, kSide);
        std::uint32_t state = 12345;
        for (std::uint8_t& v : p) {
            state = state * 1664525u + 1013904223u;
            int n = int(v) + int(state >> 28) - 8;
            v = static_cast<std::uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
        }
        return p;
    }();
    return px;
}

// BC1 opaque, as most BC1 textures are; BC3 with the picture's alpha.
const std::string& file(DdsLayout layout) {
    static const std::string bc1 = [] {
        std::vector<std::uint8_t> opaque = picture();
        for (std::size_t i = 3; i < opaque.size(); i += 4) {
            opaque[i] = 255;
        }
        return varn::test::buildDds({.layout = DdsLayout::BC1, .width = kSide, .height = kSide, .fast = true}, opaque);
    }();
    static const std::string bc3 =
        varn::test::buildDds({.layout = DdsLayout::BC3, .width = kSide, .height = kSide, .fast = true}, picture());
    return layout == DdsLayout::BC1 ? bc1 : bc3;
}

void setPixelRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_DecodeDds(benchmark::State& state, DdsLayout layout) {
    const std::string& bytes = file(layout);
    for (auto _ : state) {
        varn::Image image = varn::readDds(varn::asBytes(bytes), "bench.dds");
        benchmark::DoNotOptimize(image.rgba.data());
    }
    setPixelRate(state);
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK_CAPTURE(BM_DecodeDds, BC1, DdsLayout::BC1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeDds, BC3, DdsLayout::BC3)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state, DdsLayout layout, varn::PngCompression compression) {
    const varn::Image image = varn::readDds(varn::asBytes(file(layout)), "bench.dds");
    std::size_t size = 0;
    for (auto _ : state) {
        std::string png = varn::encodePng(image, {.compression = compression});
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    setPixelRate(state);
    state.counters["channels"] = image.channels;
    state.counters["png_MB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK_CAPTURE(BM_EncodePng, BC1, DdsLayout::BC1, varn::PngCompression::standard)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePng, BC3, DdsLayout::BC3, varn::PngCompression::standard)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePng, BC1stored, DdsLayout::BC1, varn::PngCompression::none)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePng, BC3stored, DdsLayout::BC3, varn::PngCompression::none)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::filesystem::path dir = argv[2];
        varn::writeFileAtomic(dir / "bc1.dds", file(DdsLayout::BC1));
        varn::writeFileAtomic(dir / "bc3.dds", file(DdsLayout::BC3));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
