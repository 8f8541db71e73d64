// The COLLADA writer on a model of 1,000,000 vertices (8 groups of 500 × 250 grid vertices, about 2 million
// triangles, textured materials). `collada_bench --write-model DIR` writes the same model as DIR/model.obj (the
// input that bench/collada_assimp.sh hands to assimp) and DIR/model.dae, timing the COLLADA write.
#include "varn/collada/ColladaForms.hpp"
#include "varn/model/ModelWriterForms.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// Builds a synthetic wavy surface in memory and measures how fast it becomes COLLADA, either
// through Google Benchmark or in one hand-timed run. Grids from gridGroup are gathered by model()
// into a single primitive that the full-size benchmark and writeModel both read, so its
// construction stays outside their timings. The shared-name benchmark builds its own tiny groups
// instead and stops at the document in memory, with no file involved.
constexpr int columns = 500;
constexpr int rows = 250;
constexpr int groupCount = 8;

// Names repeat every three groups while the maps do not: groups 0, 3 and 6 are all "material_0"
// but each has its own diffuse and specular file, so equal names come with different contents.
varn::PrimitiveGroup gridGroup(int number) {
    varn::PrimitiveGroup group;
    group.material.identifier = "material_" + std::to_string(number % 3);
    group.material.diffuseMap = "maps/diffuse_" + std::to_string(number) + ".dds";
    group.material.specularMap = "maps/specular_" + std::to_string(number) + ".dds";
    group.vertices.reserve(static_cast<std::size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            double x = c * 0.01;
            // Rows continue from one group to the next: group 0 ends at z = 2.49 and group 1
            // starts at 250 * 0.01 = 2.5, so the grids do not overlap.
            double z = (r + number * rows) * 0.01;
            varn::Vertex vertex;
            vertex.position = {x, std::sin(x) * std::cos(z), z};
            // The upward normal of y = sin(x)cos(z), that is (-dy/dx, 1, -dy/dz), left unscaled:
            // its length lies between 1 and the square root of 2.
            vertex.normal = {-std::cos(x) * std::cos(z), 1.0, std::sin(x) * std::sin(z)};
            vertex.uv = {c / double(columns - 1), 1.0 - r / double(rows - 1)};
            group.vertices.push_back(vertex);
        }
    }
    // Six indices per cell: 499 * 249 * 6 = 745,506 for a group.
    group.indices.reserve(static_cast<std::size_t>(columns - 1) * (rows - 1) * 6);
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            // Indices count from the group's own first vertex. For r = 1, c = 2, a is 502 and b,
            // one row on, is 1002, giving triangles 502, 1002, 503 and 503, 1002, 1003. Both wind
            // so that they face +y, as the normals do.
            std::int64_t a = r * columns + c;
            std::int64_t b = a + columns;
            group.indices.insert(group.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return group;
}

const varn::Primitive& model() {
    // Built on the first call and kept until the process ends; later calls return the same object.
    static const varn::Primitive primitive = [] {
        varn::Primitive out;
        out.renderSets.resize(2);
        for (int g = 0; g < groupCount; ++g) {
            // Multiplying before dividing matters in integers: groups 0 to 3 give 0 and groups 4
            // to 7 give 1, filling both render sets equally.
            out.renderSets[g * 2 / groupCount].groups.push_back(gridGroup(g));
        }
        return out;
    }();
    return primitive;
}

// CPU time of the whole process, all threads added up, so a difference of two readings can exceed
// the wall time between them.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A high-water mark that never falls, so it includes the model and anything that ran earlier in
// the process.
double peakMegabytes() {
    return static_cast<double>(varn::bench::peakKb()) / 1024.0;
}

void BM_WriteCollada(benchmark::State& state) {
    const varn::Primitive& primitive = model();
    std::string file = (std::filesystem::temp_directory_path() / "varn_collada_bench.dae").string();
    for (auto _ : state) {
        varn::ColladaModelWriter writer(true);
        writer.write(primitive, file);
    }
    double vertices = static_cast<double>(columns) * rows * groupCount;
    // The benchmark library multiplies the per-iteration amount by the iteration count before
    // dividing by the measured time.
    state.counters["vertices/s"] = benchmark::Counter(vertices, benchmark::Counter::kIsIterationInvariantRate);
    auto bytes = static_cast<double>(std::filesystem::file_size(file));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file MB"] = bytes / 1e6;
    state.counters["peak MB"] = peakMegabytes();
    std::filesystem::remove(file);
}
BENCHMARK(BM_WriteCollada)->Unit(benchmark::kMillisecond)->Iterations(3);

// n groups of one triangle that all share one material name: every material and effect id after the first takes
// a suffix. The time per group stays flat as n doubles (the suffix search goes on from the last one given).
void BM_SharedMaterialName(benchmark::State& state) {
    varn::Primitive primitive;
    primitive.renderSets.resize(1);
    varn::PrimitiveGroup group;
    group.material.identifier = "hull";
    for (int i = 0; i < 3; ++i) {
        varn::Vertex vertex;
        vertex.position = {double(i), 0.0, 1.0};
        vertex.normal = {0.0, 1.0, 0.0};
        vertex.uv = {0.5, 0.5};
        group.vertices.push_back(vertex);
    }
    group.indices = {0, 1, 2};
    // Every group is a copy of the same one, so the name clashes n - 1 times.
    primitive.renderSets[0].groups.assign(static_cast<std::size_t>(state.range(0)), group);
    for (auto _ : state) {
        varn::ColladaModelWriter writer(true);
        // A new writer each time keeps state from carrying over between iterations, and
        // DoNotOptimize keeps the otherwise unused document from being optimised away.
        benchmark::DoNotOptimize(writer.buildDocument(primitive));
    }
    state.SetComplexityN(state.range(0));
}
// Range keeps both ends and fills in the powers of two between them: 2500, 4096, 8192, 16384 and
// 20000. Complexity() fits a growth curve to the times, using the n given to SetComplexityN.
BENCHMARK(BM_SharedMaterialName)->RangeMultiplier(2)->Range(2500, 20000)->Unit(benchmark::kMillisecond)->Complexity();

int writeModel(const std::filesystem::path& dir) {
    const varn::Primitive& primitive = model();
    // Written before the clocks start, so only the COLLADA write is timed.
    varn::OBJModelWriter(true, true, true).write(primitive, (dir / "model.obj").string());
    auto start = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds();
    varn::ColladaModelWriter(true).write(primitive, (dir / "model.dae").string());
    double cpu = cpuSeconds() - cpuStart;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("varn ColladaModelWriter: %d vertices, %.1f MB written in %.2f s wall, %.2f s CPU\n",
                columns * rows * groupCount, static_cast<double>(std::filesystem::file_size(dir / "model.dae")) / 1e6,
                took.count(), cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-model") {
        return writeModel(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
