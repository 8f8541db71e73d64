// The package index on a large installation: 50 packages, 500,000 entries. Measures building the index from
// the archives, saving and loading the JSON cache, lookups per second, and opening one packaged file.
// The installation is generated once into /tmp/varn-pkg-bench (VARN_PKG_BENCH_DIR overrides) and reused.
// Crafted inputs that once cost time in the square of their size (names sharing one hash, folders nested
// tens of thousands deep) run at doubling sizes: the time should double with them. `pkg_bench --write-crafted DIR`
// writes the hostile installations measured in the notes (one folder each) and exits.
#include "bench/Peak.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/File.hpp"
#include "varn/package/PackageForms.hpp"
#include "varn/package/Packages.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

using varn::test::PackageEntry;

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

// An installation with one package at root/res/packages/p.pkg, written once.
std::string craftedInstallation(const std::string& name, const std::vector<PackageEntry>& entries) {
    std::string dir = "/tmp/varn-pkg-crafted-" + name;
    if (!std::filesystem::exists(dir + "/res/packages/p.pkg")) {
        varn::test::Installation(dir).package("p.pkg", entries);
    }
    return dir;
}

std::vector<PackageEntry> collidingEntries(std::size_t count) {
    std::vector<PackageEntry> entries;
    for (std::string& name : varn::test::collidingNames(count)) {
        entries.push_back({std::move(name), "", false, true});
    }
    return entries;
}

// One file below `depth` nested folders: "a/a/.../a/f".
std::vector<PackageEntry> deepEntries(std::size_t depth) {
    std::string name;
    for (std::size_t i = 0; i < depth; ++i) {
        name += "a/";
    }
    return {{name + "f", "deep", false}};
}

void IndexCollidingNames(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    std::string dir = craftedInstallation("colliding-" + std::to_string(count), collidingEntries(count));
    for (auto _ : state) {
        varn::PackageReader reader(dir);
        reader.loadIndex();
        benchmark::DoNotOptimize(reader.index);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void CacheCollidingNames(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    std::string dir = craftedInstallation("colliding-" + std::to_string(count), collidingEntries(count));
    varn::PackageReader writer(dir, dir + "/cache");
    writer.rebuildIndex();
    for (auto _ : state) {
        benchmark::DoNotOptimize(writer.loadIndexCache());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void WalkDeepFolders(benchmark::State& state) {
    auto depth = static_cast<std::size_t>(state.range(0));
    std::string dir = craftedInstallation("deep-" + std::to_string(depth), deepEntries(depth));
    varn::PackageReader reader(dir);
    reader.loadIndex();
    long peakBefore = varn::bench::peakKb();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& path : reader.walk("a/a", true)) {
            bytes += path.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["peak_growth_MB"] = static_cast<double>(varn::bench::peakKb() - peakBefore) / 1e3;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(IndexCollidingNames)->Unit(benchmark::kMillisecond)->Arg(25000)->Arg(50000)->Arg(100000);
BENCHMARK(CacheCollidingNames)->Unit(benchmark::kMillisecond)->Arg(25000)->Arg(50000)->Arg(100000);
BENCHMARK(WalkDeepFolders)->Unit(benchmark::kMillisecond)->Arg(8192)->Arg(16384)->Arg(32000);

// Hostile installations for the command line, one folder each below dir.
void writeCrafted(const std::filesystem::path& dir) {
    using varn::test::Installation;
    // 256 MiB of zeros in a bzip2 entry of a few hundred bytes.
    Installation(dir / "bzip2")
        .package("p.pkg", {{"bomb.bin", std::string(std::size_t{256} << 20, '\0'), true, false, true}});
    // A deflated entry of 1 MB (random bytes, so it hardly shrinks) that claims 1,000,000,000 bytes.
    std::string noise(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::filesystem::path claim = dir / "claim/res/packages/p.pkg";
    Installation(dir / "claim").package("p.pkg", {{"claim.bin", noise}});
    std::string bytes = varn::test::readFileText(claim);
    std::uint32_t size = 1000000000;
    for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
        std::size_t at = bytes.find(signature);
        std::memcpy(&bytes[at + (signature[2] == 3 ? 22 : 24)], &size, 4);
    }
    varn::writeFileAtomic(claim, bytes);
    Installation(dir / "colliding").package("p.pkg", collidingEntries(100000));
    Installation(dir / "deep").package("p.pkg", deepEntries(32000));
}

BENCHMARK(IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CacheSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CacheLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Lookup);
BENCHMARK(OpenEntry)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-crafted") == 0) {
        writeCrafted(argv[2]);
        return 0;
    }
    varn::test::writeLargeInstallation(root(), packageCount, entriesPerPackage);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
