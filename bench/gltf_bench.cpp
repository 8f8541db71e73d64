// The glTF writer on a model of 1,000,000 vertices (8 groups of 500 × 250 grid vertices, about 2 million
// triangles, with tangents and textured materials). `gltf_bench --write-model DIR` writes the same model as
// DIR/model.glb and DIR/model.obj (inputs that bench/gltf_assimp.sh hands to `assimp export`), timing the GLB
// write and the memory it adds to what the records already hold.
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/model/ModelWriterForms.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// Generates a textured, tangent-carrying grid model once and times its conversion to binary glTF.
// The benchmark writes it repeatedly to a temporary file and derives rates from the size left on
// disk. The one-shot mode wraps a single write in wall, CPU and peak-memory readings, then adds
// the OBJ twin and placeholder textures. Its order matters: the records must exist before the
// first memory reading, and the other output must wait until after the second.
constexpr int columns = 500;
constexpr int rows = 250;
constexpr int groupCount = 8;

// An 11-11-10 packed unit vector, as the older vertex formats store tangents and binormals.
std::uint32_t pack(double x, double y, double z) {
    // Rounds to a signed integer and keeps the low bits, so negatives stay in two's complement
    // within the field: -1.0 at scale 1023 becomes -1023, and masked with 0x7FF it is 1025. The
    // mask also stops sign bits from spilling into the neighbouring fields.
    auto field = [](double v, double scale, std::uint32_t mask) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * scale))) & mask;
    };
    // Stored order is x, then the vertices' z, then their y.
    return field(x, 1023, 0x7FF) | (field(z, 1023, 0x7FF) << 11) | (field(y, 511, 0x3FF) << 22);
}

varn::PrimitiveGroup gridGroup(int number) {
    varn::PrimitiveGroup group;
    group.material.identifier = "material_" + std::to_string(number % 3);
    group.material.diffuseMap = "maps/diffuse_" + std::to_string(number) + ".dds";
    group.material.normalMap = "maps/normal_" + std::to_string(number) + ".dds";
    // The exact size is known, so reserving it avoids regrowth, which would hold two copies for a
    // moment and raise the peak that writeModel starts from.
    group.vertices.reserve(static_cast<std::size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            double x = c * 0.01;
            double z = (r + number * rows) * 0.01;
            varn::Vertex vertex;
            vertex.position = {x, std::sin(x) * std::cos(z), z};
            vertex.normal = {-std::cos(x) * std::cos(z), 1.0, std::sin(x) * std::sin(z)};
            // Division by the last index, in floating point, makes u run from 0 to exactly 1
            // across a row, while v falls from 1 on the first row to 0 on the last.
            vertex.uv = {c / double(columns - 1), 1.0 - r / double(rows - 1)};
            // Tangent and binormal are the same for every vertex, along +x and +z; they do not
            // follow the slope of the surface.
            vertex.tangent = pack(1.0, 0.0, 0.0);
            vertex.binormal = pack(0.0, 0.0, 1.0);
            group.vertices.push_back(vertex);
        }
    }
    group.indices.reserve(static_cast<std::size_t>(columns - 1) * (rows - 1) * 6);
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            std::int64_t a = r * columns + c;
            std::int64_t b = a + columns;
            // Two triangles share the edge from b to a + 1. The loops stop one row and one column
            // early, because each cell reaches to r + 1 and c + 1.
            group.indices.insert(group.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return group;
}

const varn::Primitive& model() {
    static const varn::Primitive primitive = [] {
        varn::Primitive out;
        out.renderSets.resize(2);
        for (int g = 0; g < groupCount; ++g) {
            // Integer division splits the groups in half: g = 3 gives 6 / 8 = 0, g = 4 gives 8 / 8
            // = 1.
            out.renderSets[g * 2 / groupCount].groups.push_back(gridGroup(g));
        }
        return out;
    }();
    return primitive;
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

varn::GltfOptions glb() {
    varn::GltfOptions options;
    options.binary = true;
    return options;
}

void BM_WriteGlb(benchmark::State& state) {
    // Fetched before the loop, so building the records on first use is not timed.
    const varn::Primitive& primitive = model();
    std::filesystem::path file = std::filesystem::temp_directory_path() / "varn_gltf_bench.glb";
    for (auto _ : state) {
        varn::writeGltf(primitive, file, glb());
    }
    double vertices = static_cast<double>(columns) * rows * groupCount;
    state.counters["vertices/s"] = benchmark::Counter(vertices, benchmark::Counter::kIsIterationInvariantRate);
    // Every iteration writes the same path, so this is the size of the last file; it must be read
    // before the remove below.
    auto bytes = static_cast<double>(std::filesystem::file_size(file));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file MB"] = bytes / 1e6;
    std::filesystem::remove(file);
}
BENCHMARK(BM_WriteGlb)->Unit(benchmark::kMillisecond)->Iterations(5);

int writeModel(const std::filesystem::path& dir) {
    const varn::Primitive& primitive = model();
    // Taken once the records exist, so the later difference shows only what the write adds. A
    // write that stays below an earlier peak shows as 0.
    long before = varn::bench::peakKb();
    auto start = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds();
    varn::writeGltf(primitive, dir / "model.glb", glb());
    double cpu = cpuSeconds() - cpuStart;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Read before the OBJ write, whose own memory would otherwise count towards the GLB figure.
    long after = varn::bench::peakKb();
    varn::OBJModelWriter(true, true, true).write(primitive, (dir / "model.obj").string());
    // Stand-ins for the textures, so a validator finds every file the materials name.
    std::filesystem::create_directories(dir / "maps");
    for (int g = 0; g < groupCount; ++g) {
        // These prefixes, with the group number and ".dds", must match the map names set in
        // gridGroup.
        for (const char* kind : {"diffuse_", "normal_"}) {
            std::FILE* f = std::fopen((dir / "maps" / (kind + std::to_string(g) + ".dds")).c_str(), "wb");
            // A placeholder that cannot be opened is skipped without a message, and the run still
            // returns 0.
            if (f != nullptr) {
                std::fputs("DDS ", f);
                std::fclose(f);
            }
        }
    }
    std::printf(
        "varn GLB write: %d vertices, %.1f MB written in %.3f s wall, %.3f s CPU; peak grew by %.1f MB "
        "over the %.1f MB the records held\n",
        columns * rows * groupCount, static_cast<double>(std::filesystem::file_size(dir / "model.glb")) / 1e6,
        took.count(), cpu, static_cast<double>(after - before) / 1024.0, static_cast<double>(before) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, as it would report --write-model as
    // unrecognised.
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
