// A space as a glTF scene beside the JSON dump of the same space: 1,000 models (24 vertices, two groups each) placed
// 100,000 times, with trees, water and decals. Reports placements/s and the output's size; the peer in the same run
// is the JSON of every chunk (`varn space`), which decodes the same chunks.
//   map_bench                        the timed benchmarks
//   map_bench --write FILE N         writes the generated space with N placements (N / 100 models, N / 100 trees
//                                    and decals)
//   map_bench --peak FILE map|optimize|json
//                                    one conversion of FILE in a process of its own: seconds and peak memory
//                                    against the file's size (bench/map_peak.sh runs it over growing spaces)
#include "tests/support/SpaceBuilder.hpp"
#include "varn/core/File.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/space/SpaceJson.hpp"
#include "varn/space/SpaceReader.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

std::string generate(std::uint32_t placements) {
    std::uint32_t models = std::max<std::uint32_t>(1, placements / 100);
    return varn::test::mapSpace({.models = models,
                                 .placed = models,
                                 .placements = placements,
                                 .trees = models,
                                 .water = 10,
                                 .decals = models});
}

const varn::MapSpace& largeSpace() {
    static const varn::MapSpace space = [] {
        std::string bytes = generate(100000);
        return varn::SpaceReader().read(varn::Bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                                                    reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()),
                                        "large.space");
    }();
    return space;
}

std::string spaceJson(const varn::MapSpace& space) {
    varn::JsonWriter json;
    json.beginObject();
    for (const varn::SpacePart& part : varn::spaceParts()) {
        json.key(part.key);
        varn::writeSpacePart(json, space, part, true);
    }
    json.endObject();
    return json.take();
}

void counters(benchmark::State& state, std::size_t out) {
    state.counters["placements_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 100000, benchmark::Counter::kIsRate);
    state.counters["out_MB"] = static_cast<double>(out) / (1 << 20);
}

void BM_MapScene(benchmark::State& state) {
    const varn::MapSpace& space = largeSpace();
    std::size_t out = 0;
    for (auto _ : state) {
        std::string glb = varn::mapSceneGlb(
            space, {.diagnostics = &varn::Diagnostics::silent(), .optimize = state.range(0) != 0});
        out = glb.size();
        benchmark::DoNotOptimize(glb);
    }
    counters(state, out);
}
BENCHMARK(BM_MapScene)->ArgName("optimize")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SpaceJson(benchmark::State& state) {
    const varn::MapSpace& space = largeSpace();
    std::size_t out = 0;
    for (auto _ : state) {
        std::string json = spaceJson(space);
        out = json.size();
        benchmark::DoNotOptimize(json);
    }
    counters(state, out);
}
BENCHMARK(BM_SpaceJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        varn::writeFileAtomic(argv[2], generate(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10))));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        // The space is loaded as `varn map` loads it; the output is made in memory, as the GLB file's writer
        // streams the same bytes.
        std::string what = argv[3];
        auto start = std::chrono::steady_clock::now();
        varn::MapSpace space = varn::SpaceReader().load(argv[2]);
        std::size_t out = 0;
        if (what == "json") {
            out = spaceJson(space).size();
        } else {
            out = varn::mapSceneGlb(space, {.diagnostics = &varn::Diagnostics::silent(), .optimize = what == "optimize"})
                      .size();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double size = static_cast<double>(std::filesystem::file_size(argv[2]));
        std::printf("%-8s space %6.1f MB: %6.2f s, out %6.1f MB, peak RSS %6.1f MB (%.1fx the space)\n", what.c_str(),
                    size / 1e6, seconds, static_cast<double>(out) / 1e6, varn::bench::peakKb() / 1e3,
                    varn::bench::peakKb() * 1e3 / size);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
