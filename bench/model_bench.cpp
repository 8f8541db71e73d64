// Model reading and OBJ/MTL writing on a generated model of 1,000,000 vertices and 2,000,000 triangles in 8 groups
// (format xyznuvtb), and the fixed-six number text against std::to_chars.
//   model_bench                 the timed benchmarks
//   model_bench --write DIR     writes DIR/model.primitives and DIR/model.visual
//   model_bench --convert DIR   reads them and writes DIR/model.obj and DIR/model.mtl once, as the converters do
//                               (a view, streamed files), in a process of its own, and prints the time,
//                               vertices/s, MB/s of OBJ text and the peak memory
#include "tests/support/ModelFiles.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/model/ModelForms.hpp"
#include "varn/model/ModelWriterForms.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

// Every vertices/s figure below divides this constant by time, including the one from --convert,
// which does not count what it loaded. Files given to --convert must therefore come from --write
// with the same constants.
constexpr std::size_t VERTICES = 1'000'000;
constexpr std::size_t TRIANGLES = 2'000'000;

// Built on the first call and kept until exit, so every caller sees the same bytes. The --convert
// path never calls it, which keeps the cost of generating the model out of its time and peak
// memory.
const varn::test::ModelFiles& model() {
    static const varn::test::ModelFiles files = varn::test::sampleModel("xyznuvtb", VERTICES, TRIANGLES, 8);
    return files;
}

varn::Primitive readModel() {
    varn::MemoryStream p = varn::MemoryStream::over(varn::asBytes(model().primitives), "model.primitives");
    varn::MemoryStream v = varn::MemoryStream::over(varn::asBytes(model().visual), "model.visual");
    return varn::ModelReader().read(p, v);
}

// The returned view refers to bytes it does not own. It stays valid here because model() keeps
// them in static storage.
varn::ModelView readView() {
    return varn::ModelReader().readView(varn::asBytes(model().primitives), "model.primitives",
                                        varn::asBytes(model().visual), "model.visual");
}

// The one place the writer's options are set, so the benchmarks and --convert do the same work and
// their figures can be compared.
varn::OBJModelWriter writer() {
    return varn::OBJModelWriter(true, true, true);
}

void BM_ReadModel(benchmark::State& state) {
    // Forces the model to be generated before the timed loop. Without this call the first
    // iteration would pay for it whenever this benchmark runs first or alone.
    model();
    for (auto _ : state) {
        varn::Primitive p = readModel();
        benchmark::DoNotOptimize(p);
    }
    // An iteration-invariant rate is multiplied by the iteration count and divided by the elapsed
    // time, so the value given is the vertices of one iteration.
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(VERTICES), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildObjText(benchmark::State& state) {
    // Read once outside the loop, so only the making of the text is timed.
    varn::Primitive p = readModel();
    std::size_t bytes = 0;
    for (auto _ : state) {
        varn::OBJModelWriter::Texts texts = writer().buildTexts(p, "model.mtl");
        bytes = texts.obj.size();
        benchmark::DoNotOptimize(texts);
    }
    // Each iteration makes the same text from the same model, so the size of the last one times
    // the iterations is the total.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["OBJ MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadAndWrite(benchmark::State& state) {
    model();
    // The folder name differs from the one in BM_ViewAndWrite, as each benchmark deletes its own
    // folder at the end. Creating and deleting stay outside the timed loop, and each iteration
    // writes to the same two paths.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "varn_model_bench";
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        varn::Primitive p = readModel();
        writer().write(p, (dir / "model.obj").string(), (dir / "model.mtl").string());
    }
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(VERTICES), benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove_all(dir);
}

// What the converters do: the model stays a view into the file's bytes and goes to the files in pieces.
void BM_ViewAndWrite(benchmark::State& state) {
    model();
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "varn_model_bench_view";
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        // Reading is timed together with writing, as in BM_ReadAndWrite, so the two results
        // compare the whole conversion.
        varn::ModelView view = readView();
        writer().writeView(view, (dir / "model.obj").string(), (dir / "model.mtl").string());
    }
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(VERTICES), benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove_all(dir);
}

// n render sets that name one index section holding every set's triangles (one group each). Each set's group
// takes its own range; the time per set stays flat as n doubles, because no set decodes the whole section.
void BM_SharedIndexSection(benchmark::State& state) {
    using namespace varn::test;
    auto sets = static_cast<std::uint32_t>(state.range(0));
    std::vector<StoredVertex> vertices(3);
    std::vector<std::uint32_t> indices;
    std::vector<StoredGroup> groups;
    std::vector<VisualSet> visualSets;
    for (std::uint32_t s = 0; s < sets; ++s) {
        indices.insert(indices.end(), {0, 1, 2, 2, 1, 0});
        // Each set adds six indices, so set s starts at s * 6: set 2 starts at index 12, after the
        // four triangles of sets 0 and 1. Changing the index list above means changing this factor
        // and the triangle count 2.
        groups.push_back({s * 6, 2, 0, 3});
        // The names "v" and "i" must match the sections put into the primitives file below, and s
        // picks the group pushed just above.
        visualSets.push_back({{"Scene Root"}, "v", "i", std::nullopt, {{s, {}, std::nullopt}}});
    }
    std::string primitives =
        primitivesFile({{"v", vertexSection("xyznuv", vertices)}, {"i", indexSection("list32", indices, groups)}});
    std::string visual = varn::toXmlText(visualTree(visualSets));
    for (auto _ : state) {
        varn::MemoryStream p = varn::MemoryStream::over(varn::asBytes(primitives), "shared.primitives");
        varn::MemoryStream v = varn::MemoryStream::over(varn::asBytes(visual), "shared.visual");
        benchmark::DoNotOptimize(varn::ModelReader().read(p, v));
    }
    // Gives the N against which Complexity(), set at registration, fits the measured times.
    state.SetComplexityN(state.range(0));
}

// The fixed seed gives both number benchmarks the same 1,048,576 values. They are drawn as floats
// and widened, so each double holds an exact f32 value.
std::vector<double> numbers() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> real(-100.0f, 100.0f);
    std::vector<double> out(1 << 20);
    for (double& d : out) {
        d = real(rng);
    }
    return out;
}

void BM_Fixed6(benchmark::State& state) {
    std::vector<double> values = numbers();
    std::string out;
    for (auto _ : state) {
        // The string lives outside the loop, so its storage is reused and later iterations measure
        // formatting rather than allocation.
        out.clear();
        for (double d : values) {
            varn::appendFixed6(out, d);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_ToCharsFixed6(benchmark::State& state) {
    std::vector<double> values = numbers();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (double d : values) {
            // Large enough for any finite double: the longest has a sign, 309 integer digits, a
            // point and six decimals, 317 characters. That is why the error code in r goes
            // unchecked.
            char buffer[400];
            auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 6);
            out.append(buffer, r.ptr);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

BENCHMARK(BM_ReadModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildObjText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewAndWrite)->Unit(benchmark::kMillisecond);
// Range adds its two ends to the powers of two between them, so the sizes are 1000, 1024, 2048,
// 4096 and 8000.
BENCHMARK(BM_SharedIndexSection)->RangeMultiplier(2)->Range(1000, 8000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_Fixed6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCharsFixed6)->Unit(benchmark::kMillisecond);

// User plus system time of the whole process, all threads included, so a difference of two calls
// can exceed the wall time between them. The microsecond parts may sum to over a second: 700,000
// and 500,000 simply add 1.2 s.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int convert(const std::filesystem::path& dir) {
    double cpuStart = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    // Both buffers must outlive the view made from them, which the writer still reads from.
    // Loading the files counts as part of the read time.
    varn::Bytes p = varn::readFile(dir / "model.primitives");
    varn::Bytes v = varn::readFile(dir / "model.visual");
    varn::ModelView model = varn::ModelReader().readView(p, "model.primitives", v, "model.visual");
    auto read = std::chrono::steady_clock::now();
    double cpuRead = cpuSeconds();
    writer().writeView(model, (dir / "model.obj").string(), (dir / "model.mtl").string());
    auto done = std::chrono::steady_clock::now();
    double cpuDone = cpuSeconds();
    double readS = std::chrono::duration<double>(read - start).count();
    double writeS = std::chrono::duration<double>(done - read).count();
    double obj = static_cast<double>(std::filesystem::file_size(dir / "model.obj"));
    std::printf("varn: read %.3f s (%.1f M vertices/s), write %.3f s (%.0f MB of OBJ, %.0f MB/s), total %.3f s\n",
                readS, VERTICES / readS / 1e6, writeS, obj / 1e6, obj / 1e6 / writeS, readS + writeS);
    std::printf("varn: CPU time: read %.3f s, write %.3f s\n", cpuRead - cpuStart, cpuDone - cpuRead);
    // peakKb() is in units of 1000 bytes here: 250,000 prints as 250 MB, and against 100 MB of OBJ
    // text as 2.50x.
    std::printf("varn: peak RSS %.0f MB (%.2fx the OBJ size)\n", varn::bench::peakKb() / 1e3,
                varn::bench::peakKb() * 1e3 / obj);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A mode is taken only with exactly one folder after it. Otherwise control falls through to
    // the timed benchmarks, which do not reject leftover arguments.
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::filesystem::path dir = argv[2];
        varn::writeFileAtomic(dir / "model.primitives", model().primitives);
        varn::writeFileAtomic(dir / "model.visual", model().visual);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--convert") == 0) {
        return convert(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
