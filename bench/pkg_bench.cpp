// The package index on a large installation: 50 packages, 500,000 entries. Measures building the index from
// the archives, saving and loading the JSON cache, lookups per second, and opening one packaged file.
// The installation is generated once into /tmp/varn-pkg-bench (VARN_PKG_BENCH_DIR overrides) and reused.
#include "tests/support/PackageBuilder.hpp"
#include "varn/package/PackageReader.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int packageCount = 50;
constexpr int entriesPerPackage = 10000;

std::string root() {
    const char* dir = std::getenv("VARN_PKG_BENCH_DIR");
    return dir != nullptr ? dir : "/tmp/varn-pkg-bench";
}

std::string cacheDir() {
    return root() + "-cache";
}

// A reader with the index built (and no cache folder).
varn::PackageReader& built() {
    static varn::PackageReader reader = [] {
        varn::PackageReader r(root());
        r.loadIndex();
        return r;
    }();
    return reader;
}

void IndexBuild(benchmark::State& state) {
    for (auto _ : state) {
        varn::PackageReader reader(root());
        reader.loadIndex();
        benchmark::DoNotOptimize(reader.index);
    }
    state.counters["index_keys"] = static_cast<double>(built().index->entryCount());
    state.SetItemsProcessed(state.iterations() * packageCount * entriesPerPackage);
}

void CacheSave(benchmark::State& state) {
    varn::PackageReader& reader = built();
    reader.setCachePath(cacheDir());
    for (auto _ : state) {
        reader.saveIndexCache();
    }
    auto bytes = std::filesystem::file_size(reader.indexCachePath());
    state.counters["cache_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void CacheLoad(benchmark::State& state) {
    varn::PackageReader& reader = built();
    reader.setCachePath(cacheDir());
    if (!reader.isIndexCache()) {
        reader.saveIndexCache();
    }
    for (auto _ : state) {
        std::shared_ptr<varn::PackageIndex> index = reader.loadIndexCache();
        if (!index) {
            state.SkipWithError("cache did not load");
            break;
        }
        benchmark::DoNotOptimize(index);
    }
    auto bytes = std::filesystem::file_size(reader.indexCachePath());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void Lookup(benchmark::State& state) {
    varn::PackageReader& reader = built();
    // Every tenth entry, in the letter case the archives store.
    std::vector<std::string> paths;
    for (int p = 0; p < packageCount; ++p) {
        for (int i = 2; i < entriesPerPackage; i += 10) {
            char path[128];
            std::snprintf(path, sizeof path, "Content/Area_%03d/Group_%02d/Set_%02d/Object_%06d.model", p, i % 40,
                          (i / 40) % 25, i);
            paths.emplace_back(path);
        }
    }
    std::size_t at = 0;
    for (auto _ : state) {
        std::optional<varn::IndexNode> found = reader.findFile(paths[at]);
        if (!found) {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(found);
        at = at + 1 == paths.size() ? 0 : at + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void OpenEntry(benchmark::State& state) {
    varn::PackageReader& reader = built();
    for (auto _ : state) {
        std::unique_ptr<varn::ByteStream> stream = reader.open("content/area_025/group_19/set_24/object_009979.model");
        benchmark::DoNotOptimize(stream->size());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CacheSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CacheLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Lookup);
BENCHMARK(OpenEntry)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    varn::test::writeLargeInstallation(root(), packageCount, entriesPerPackage);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
