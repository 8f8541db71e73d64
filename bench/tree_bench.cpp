// Compiled tree reading: a generated 50 MB tree file read from memory into records. Reports MB/s (bytes_per_second)
// and the process's peak resident memory after the runs.
#include "tests/support/TreeBuilder.hpp"
#include "varn/tree/TreeForms.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

const std::string& largeFile() {
    static const std::string bytes = varn::test::buildTree(varn::test::largeTree(50u << 20));
    return bytes;
}

void peakMemory(benchmark::State& state) {
    state.counters["peak_MB"] = static_cast<double>(varn::bench::peakKb()) / 1024.0;
}

void BM_ReadTree(benchmark::State& state) {
    const std::string& bytes = largeFile();
    std::size_t vertices = 0;
    for (auto _ : state) {
        auto stream = varn::MemoryStream::over(varn::asBytes(bytes));
        varn::Tree tree = varn::TreesReader().read(stream);
        vertices = tree.objects[0].vertices.size() + tree.objects[1].vertices.size();
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
    state.counters["vertices"] = static_cast<double>(vertices);
    peakMemory(state);
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
