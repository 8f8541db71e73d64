// A space as a glTF scene beside the JSON dump of the same space: 1,000 models (24 vertices, two groups each) placed
// 100,000 times, with trees, water and decals. Reports placements/s and the process's peak resident memory; the
// peer in the same run is the JSON of every chunk (`varn space`), which decodes the same chunks.
#include "tests/support/SpaceBuilder.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/space/SpaceJson.hpp"
#include "varn/space/SpaceReader.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>

namespace {

const varn::MapSpace& largeSpace() {
    static const varn::MapSpace space = [] {
        std::string bytes = varn::test::mapSpace(
            {.models = 1000, .placed = 1000, .placements = 100000, .trees = 1000, .water = 10, .decals = 1000});
        return varn::SpaceReader().read(varn::Bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                                                    reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()),
                                        "large.space");
    }();
    return space;
}

void counters(benchmark::State& state, std::size_t out) {
    state.counters["placements_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 100000, benchmark::Counter::kIsRate);
    state.counters["out_MB"] = static_cast<double>(out) / (1 << 20);
    state.counters["peak_MB"] = static_cast<double>(varn::bench::peakKb()) / 1024.0;
}

void BM_MapScene(benchmark::State& state) {
    const varn::MapSpace& space = largeSpace();
    std::size_t out = 0;
    for (auto _ : state) {
        std::string glb = varn::mapSceneGlb(space, {.diagnostics = &varn::Diagnostics::silent()});
        out = glb.size();
        benchmark::DoNotOptimize(glb);
    }
    counters(state, out);
}
BENCHMARK(BM_MapScene)->Unit(benchmark::kMillisecond);

void BM_SpaceJson(benchmark::State& state) {
    const varn::MapSpace& space = largeSpace();
    std::size_t out = 0;
    for (auto _ : state) {
        varn::JsonWriter json;
        json.beginObject();
        for (const varn::SpacePart& part : varn::spaceParts()) {
            json.key(part.key);
            varn::writeSpacePart(json, space, part, true);
        }
        json.endObject();
        out = json.str().size();
        benchmark::DoNotOptimize(json);
    }
    counters(state, out);
}
BENCHMARK(BM_SpaceJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
