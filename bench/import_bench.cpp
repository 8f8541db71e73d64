// Import of a 1,000,000-vertex GLB (8 groups of 500 × 250 grid vertices, about 2 million triangles, with tangents)
// into records and on into the game's files, beside its peer: the export of the same model to GLB. Both are timed
// by Google Benchmark in the same run. For memory, each side runs alone in a process of its own:
// `import_bench --export DIR` writes DIR/model.glb from the records, `import_bench --import DIR` imports it and
// writes DIR/model.primitives and DIR/model.visual; each prints its time and the process's peak memory.
#include "varn/varn.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Measures the way from a GLB file back to records and game files, with the opposite direction as
// the yardstick. Under Google Benchmark, the import cases share one temporary GLB that glbFile()
// writes on first use and main deletes at the end. In the single-run modes main times one
// direction and report prints the result; --import reads the model.glb that --export leaves in the
// same folder, so export has to come first.
constexpr int columns = 500;
constexpr int rows = 250;
constexpr int groupCount = 8;

varn::PrimitiveGroup gridGroup(int number) {
    varn::PrimitiveGroup group;
    // Only three names for eight groups, and no texture maps, so the materials differ by name
    // alone.
    group.material.identifier = "material_" + std::to_string(number % 3);
    group.vertices.reserve(static_cast<std::size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            double x = c * 0.01;
            double z = (r + number * rows) * 0.01;
            varn::Vertex vertex;
            // glTF holds positions as 32-bit floats; rounding to float here gives the records
            // values that such a file can store exactly.
            vertex.position = {static_cast<float>(x), static_cast<float>(std::sin(x) * std::cos(z)),
                               static_cast<float>(z)};
            vertex.normal = {-std::cos(x) * std::cos(z), 1.0, std::sin(x) * std::sin(z)};
            vertex.uv = {c / double(columns - 1), 1.0 - r / double(rows - 1)};
            vertex.tangent = 1023;    // +x in the 11-11-10 packing
            // 1023 is the largest positive value of a signed 11-bit field and stands for 1.0. The
            // shift moves it past x's 11 bits into the z field.
            vertex.binormal = 1023u << 11;  // +z
            group.vertices.push_back(vertex);
        }
    }
    group.indices.reserve(static_cast<std::size_t>(columns - 1) * (rows - 1) * 6);
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            // a and b are the same column in neighbouring rows: with r = 0 and c = 0 they are 0
            // and 500, and the cell becomes 0, 500, 1 and 1, 500, 501.
            std::int64_t a = r * columns + c;
            std::int64_t b = a + columns;
            group.indices.insert(group.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return group;
}

// Builds a new model on each call and keeps no static copy, so the records take memory only while
// a caller holds them. The --import mode never calls it, which keeps them out of that process's
// peak.
varn::Primitive gridModel() {
    varn::Primitive out;
    out.renderSets.resize(2);
    for (int g = 0; g < groupCount; ++g) {
        // The first four groups go to render set 0 and the last four to set 1, since g * 2 is
        // divided by 8 in integers.
        out.renderSets[g * 2 / groupCount].groups.push_back(gridGroup(g));
    }
    return out;
}

varn::GltfOptions glb() {
    varn::GltfOptions options;
    options.binary = true;
    return options;
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The file is written once, by whichever caller comes first. The model is a temporary, freed as
// soon as writeGltf returns, so it does not stay in memory during the imports.
const fs::path& glbFile() {
    static const fs::path file = [] {
        fs::path path = fs::temp_directory_path() / "varn_import_bench.glb";
        varn::writeGltf(gridModel(), path, glb());
        return path;
    }();
    return file;
}

void BM_ExportGlb(benchmark::State& state) {
    // Built ahead of the loop: the measured time covers the write alone, without the generation of
    // the records.
    varn::Primitive model = gridModel();
    fs::path file = fs::temp_directory_path() / "varn_import_bench_out.glb";
    for (auto _ : state) {
        varn::writeGltf(model, file, glb());
    }
    state.counters["vertices/s"] = benchmark::Counter(double(columns) * rows * groupCount,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    fs::remove(file);
}
BENCHMARK(BM_ExportGlb)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportGlb(benchmark::State& state) {
    // Resolved outside the loop, so creating the input on first use is not counted as import time.
    const fs::path& file = glbFile();
    for (auto _ : state) {
        varn::ImportedModel imported = varn::importModel(file, {.format = "xyznuvtb"});
        // Keeps the compiler from treating the import as unused. The model is destroyed at the end
        // of each pass, so freeing it is part of the measured time.
        benchmark::DoNotOptimize(imported.model.renderSets.data());
    }
    state.counters["vertices/s"] = benchmark::Counter(double(columns) * rows * groupCount,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    // Measured on the input file, so this is the rate at which GLB bytes are consumed.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(file)) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportGlb)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportAndWriteGameModel(benchmark::State& state) {
    const fs::path& file = glbFile();
    fs::path out = fs::temp_directory_path() / "varn_import_bench_model";
    for (auto _ : state) {
        varn::ImportedModel imported = varn::importModel(file, {.format = "xyznuvtb"});
        // The format comes from the import result, not from a second literal, so the files are
        // written in the format that the import reports. Both names are one stem with an extension
        // appended.
        varn::writeGameModel(imported.model, out.string() + ".primitives", out.string() + ".visual",
                             {.format = imported.format});
    }
    fs::remove(out.string() + ".primitives");
    fs::remove(out.string() + ".visual");
}
BENCHMARK(BM_ImportAndWriteGameModel)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peak is read when the line is printed, after the work is done, and covers everything the
// process has held so far.
int report(const char* what, double wall, double cpu, const fs::path& file) {
    std::printf("%s: %d vertices, %.1f MB file, %.3f s wall, %.3f s CPU, peak %.1f MB (whole process)\n", what,
                columns * rows * groupCount, static_cast<double>(fs::file_size(file)) / 1e6, wall, cpu,
                static_cast<double>(varn::bench::peakKb()) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[1]) == "--export" || std::string(argv[1]) == "--import")) {
        fs::path dir = argv[2];
        // The clocks start before the branch, so the export figure includes generating the records
        // and the import figure includes writing both game files.
        auto start = std::chrono::steady_clock::now();
        double cpuStart = cpuSeconds();
        if (std::string(argv[1]) == "--export") {
            varn::writeGltf(gridModel(), dir / "model.glb", glb());
        } else {
            varn::ImportedModel imported = varn::importModel(dir / "model.glb", {.format = "xyznuvtb"});
            varn::writeGameModel(imported.model, dir / "model.primitives", dir / "model.visual",
                                 {.format = imported.format});
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Adding 2 skips the dashes, so "--export" is printed as "export". The size shown is that
        // of model.glb in both modes: the output of an export, the input of an import.
        return report(argv[1] + 2, took.count(), cpuSeconds() - cpuStart, dir / "model.glb");
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deleted only after all benchmarks have run, because both import cases read it.
    fs::remove(glbFile());
    return 0;
}
