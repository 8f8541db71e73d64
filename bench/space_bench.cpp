// Space files: loading a generated space of about 200 MB and decoding it through every accessor.
//   space_bench                 the timed benchmarks (MB/s of the whole file)
//   space_bench --write FILE    writes the generated space
//   space_bench --peak FILE     loads FILE, decodes every chunk once, prints the peak memory against its size
#include "tests/support/SpaceBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/space/SpaceReader.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

namespace t = varn::test;

constexpr std::uint32_t models = 25000;         // one vertex and one index geometry each
constexpr std::uint32_t verticesPerModel = 40;  // a million vertices in all
constexpr std::uint32_t indicesPerModel = 1400;
constexpr std::uint32_t trees = 200000;

// Ids: 1..models model names, then vertex geometry names, then index geometry names, then a few shared texts.
std::string generate() {
    std::vector<std::pair<std::uint32_t, std::string>> names, geometryNames;
    for (std::uint32_t m = 0; m < models; ++m) {
        names.push_back({1 + m, "content/buildings/house_" + std::to_string(m) + "/house.model"});
    }
    for (std::uint32_t m = 0; m < models; ++m) {
        std::string base = "content/buildings/house_" + std::to_string(m) + "/house.primitives/";
        names.push_back({1 + models + m, base + "vertices"});
        names.push_back({1 + 2 * models + m, base + "indices"});
        geometryNames.push_back({1 + m, base + "vertices"});
        geometryNames.push_back({1 + models + m, base + "indices"});
    }
    const std::uint32_t fx = 1 + 3 * models, diffuse = fx + 1, texture = fx + 2, tree = fx + 3;
    names.push_back({fx, "shaders/std_effects/normalmap_specmap.fx"});
    names.push_back({diffuse, "diffuseMap"});
    names.push_back({texture, "maps/textures/house.dds"});
    names.push_back({tree, "speedtree/oak.spt"});
    geometryNames.push_back({1 + 2 * models, "xyznuvtb"});
    geometryNames.push_back({2 + 2 * models, "list32"});

    std::vector<t::GeometryRow> geometries;
    std::vector<t::BlockRow> blocks;
    std::string vertexSegment, indexSegment;
    std::vector<t::VertexRow> verts(verticesPerModel);
    t::Words indices(indicesPerModel);
    for (std::uint32_t m = 0; m < models; ++m) {
        for (std::uint32_t v = 0; v < verticesPerModel; ++v) {
            float f = static_cast<float>(m) + static_cast<float>(v) * 0.125f;
            verts[v] = {f, f + 1, f + 2, 0x7F7F7F7F, 0.5f, 0.25f, 0x11223344, 0x55667788, {}, {}, {}};
        }
        for (std::uint32_t i = 0; i < indicesPerModel; ++i) {
            indices[i] = (i * 7) % verticesPerModel;
        }
        std::uint32_t vb = static_cast<std::uint32_t>(blocks.size());
        blocks.push_back({0, 32, 32 * verticesPerModel, 0, static_cast<std::uint32_t>(vertexSegment.size())});
        blocks.push_back({1, 4, 4 * indicesPerModel, 1, static_cast<std::uint32_t>(indexSegment.size())});
        vertexSegment += t::vertices(32, verts);
        indexSegment += t::words(indices);
        geometries.push_back({1 + m, vb, vb + 1, verticesPerModel, 1 + 2 * models});
        geometries.push_back({1 + models + m, vb + 1, vb + 2, 0, 2 + 2 * models});
    }
    std::string bwsg = t::bwsg(geometryNames, geometries, blocks, {vertexSegment, indexSegment});
    vertexSegment.clear();
    indexSegment.clear();

    t::BsmoTables layout;
    std::vector<t::Floats> matrices;
    t::Words assigned;
    for (std::uint32_t m = 0; m < models; ++m) {
        float f = static_cast<float>(m);
        layout.nodeRanges.push_back({m, m});
        layout.models.push_back({{f, f, f, f + 10, f + 10, f + 10}, 1 + m, m, m + 1});
        layout.realBoxes.push_back({f, f, f, f + 9, f + 9, f + 9});
        layout.nodes.push_back({m, m});
        layout.groups.push_back({0, 0, m % 2, 0, 1 + models + m, 1 + 2 * models + m, 0});
        matrices.push_back(t::matrix(f));
        assigned.push_back(m);
    }
    std::vector<t::TreeRow> treeRows(trees, {t::matrix(1), tree});
    return t::space({{"BWST", t::strings(names)},
                     {"BWWA", t::bwwa({{{1, 2, 3}, 100, 100, 0}})},
                     {"SPTR", t::sptr(treeRows)},
                     {"BWSG", bwsg},
                     {"BSMA", t::bsma({{0, 0, 0}, {0xFFFFFFFF, 0, 0}}, {fx}, {{diffuse, 6, texture}})},
                     {"BSMI", t::bsmi(matrices, assigned)},
                     {"BSMO", t::bsmo(layout)}});
}

const std::filesystem::path& spacePath() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("varn_space_bench_" + std::to_string(::getpid()));
        varn::writeFileAtomic(p, generate());
        std::atexit([] { std::filesystem::remove(spacePath()); });
        return p;
    }();
    return path;
}

std::size_t decodeAll(const varn::MapSpace& space) {
    std::size_t n = space.getStrings().size() + space.getWater().size() + space.getTrees().size();
    n += space.getStaticGeometries().size() + space.getMaterials().size() + space.getMatrices().size();
    n += space.getModels().size() + space.getModels(false).size();
    return n;
}

void BM_Load(benchmark::State& state) {
    const auto& path = spacePath();
    for (auto _ : state) {
        varn::MapSpace space = varn::SpaceReader().load(path);
        benchmark::DoNotOptimize(space.chunks.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

void BM_LoadAndDecodeEveryAccessor(benchmark::State& state) {
    const auto& path = spacePath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeAll(varn::SpaceReader().load(path)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

void BM_StaticGeometries(benchmark::State& state) {
    varn::MapSpace space = varn::SpaceReader().load(spacePath());
    for (auto _ : state) {
        benchmark::DoNotOptimize(space.getStaticGeometries().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * space.chunks.at("bwsg").bytes.size()));
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(models * verticesPerModel) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_ModelsWithVertices(benchmark::State& state) {
    varn::MapSpace space = varn::SpaceReader().load(spacePath());
    for (auto _ : state) {
        benchmark::DoNotOptimize(space.getModels(false).size());
    }
    state.counters["models/s"] = benchmark::Counter(
        static_cast<double>(models) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A crafted space whose every material and group names one long text; scale multiplies the number of references
// and, with the second argument 1, the length of the text too, so that the result the references ask for grows as
// the square of the file. The decoders' byte budget (its allowance left out here, so that small files show the
// trend) stops them at a fixed multiple of the file, and the names are shared rather than copied: twice the file
// costs at most about twice the time.
std::string crafted(std::uint32_t scale, bool growText) {
    std::uint32_t count = 400 * scale;
    std::size_t length = growText ? 4096 * scale : 4096;
    return t::space({{"bwst", t::repeated::strings(3, length)},
                     {"bsma", t::repeated::materials(count)},
                     {"bsmi", t::bsmi({}, {})},
                     {"bsmo", t::repeated::models(count / 10, 10)}});
}

void BM_RepeatedReferences(benchmark::State& state) {
    std::string bytes = crafted(static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0);
    varn::MapSpace space = varn::SpaceReader().read(varn::toBytes(bytes));
    space.budget.allowance = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        for (auto decode : {+[](const varn::MapSpace& s) { return s.getMaterials().size(); },
                            +[](const varn::MapSpace& s) { return s.getModels().size(); }}) {
            try {
                benchmark::DoNotOptimize(decode(space));
            } catch (const varn::Error&) {
                ++failures;
            }
        }
    }
    state.counters["file KB"] = static_cast<double>(bytes.size()) / 1e3;
    state.counters["failed decoders"] = static_cast<double>(failures) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedReferences)
    ->ArgsProduct({{8, 16, 32}, {0, 1}})
    ->ArgNames({"scale", "growText"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndDecodeEveryAccessor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticGeometries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelsWithVertices)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        varn::writeFileAtomic(argv[2], generate());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
        // In a process of its own, so the generator's memory does not count.
        varn::MapSpace space = varn::SpaceReader().load(argv[2]);
        long afterLoad = varn::bench::peakKb();
        decodeAll(space);
        double size = static_cast<double>(std::filesystem::file_size(argv[2]));
        std::printf("space %.1f MB; peak RSS after load %.1f MB, after decoding every chunk %.1f MB (%.2fx)\n",
                    size / 1e6, afterLoad / 1e3, varn::bench::peakKb() / 1e3, varn::bench::peakKb() * 1e3 / size);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
