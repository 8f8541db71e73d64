// varn export over a generated installation of 1,500 models (and their textures) in 30 packages, run as a user
// runs it: models/s, MB/s of output and CPU seconds for OBJ, COLLADA and GLB side by side, the speed-up of -j 12
// over -j 1 into an empty folder and over an earlier export, and the tool's peak memory.
//   export_bench [--benchmark_...]    (the installation is generated once below the system's temporary folder)
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#ifdef VARN_TOOL_EXE

namespace fs = std::filesystem;
using namespace varn::test;

namespace {

constexpr int PACKAGES = 30;
constexpr int MODELS_PER_PACKAGE = 50;

fs::path installation() {
    static const fs::path root = [] {
        fs::path root = fs::temp_directory_path() / "varn_export_bench_1500";
        if (fs::exists(root / "res/packages/p29.pkg")) {
            return root;
        }
        fs::remove_all(root);
        Installation game(root);
        std::vector<PackageEntry> textures;
        for (const char* name : {"maps/sample_0.dds", "maps/sample_1.dds", "maps/sample_normal.dds"}) {
            textures.push_back({name, std::string(256 * 1024, 'x')});
        }
        game.package("textures.pkg", textures);
        for (int p = 0; p < PACKAGES; ++p) {
            std::vector<PackageEntry> entries;
            for (int m = 0; m < MODELS_PER_PACKAGE; ++m) {
                ModelFiles model = sampleModel("xyznuvtb", 1000 + 40 * m, 1500 + 60 * m, 2);
                std::string stem = "content/p";
                stem.append(std::to_string(p)).append("/model_").append(std::to_string(m));
                entries.push_back({stem + ".primitives_processed", model.primitives});
                entries.push_back({stem + ".visual_processed", model.visual});
            }
            std::string name = "p";
            game.package(name.append(std::to_string(p)).append(".pkg"), entries);
        }
        return root;
    }();
    return root;
}

std::uintmax_t folderBytes(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    }
    return bytes;
}

struct Run {
    long peakKb = -1;       // the tool's peak resident memory
    double cpuSeconds = 0;  // its user and system time
};

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

constexpr const char* FORMATS[] = {"obj", "dae", "glb"};

Run runExport(const fs::path& out, int jobs, const char* format) {
    std::vector<std::string> args{VARN_TOOL_EXE, "export", "--game",   installation().string(), "-o", out.string(),
                                  "-j",          std::to_string(jobs), "--format", format,      "--force",
                                  "--quiet"};
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // The summary line would break into the benchmark's table.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    return {usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// fresh: each run into an empty folder; else a forced export over the outputs of an earlier one.
void exportInstallation(benchmark::State& state) {
    int jobs = static_cast<int>(state.range(0));
    const char* format = FORMATS[state.range(1)];
    bool fresh = state.range(2) != 0;
    state.SetLabel(std::string(format) + (fresh ? " fresh" : " forced"));
    fs::path out = fs::temp_directory_path() / ("varn_export_bench_out_" + std::to_string(::getpid()));
    installation();
    fs::remove_all(out);
    if (!fresh) {
        runExport(out, jobs, format);
    }
    Run run;
    double cpu = 0;
    for (auto _ : state) {
        if (fresh) {
            fs::remove_all(out);
        }
        auto start = std::chrono::steady_clock::now();
        run = runExport(out, jobs, format);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += run.cpuSeconds;
        if (run.peakKb < 0) {
            state.SkipWithError("varn export failed");
            break;
        }
    }
    double outputBytes = static_cast<double>(folderBytes(out));
    fs::remove_all(out);
    double models = PACKAGES * MODELS_PER_PACKAGE;
    state.counters["models/s"] = benchmark::Counter(models, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(outputBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MB"] = static_cast<double>(run.peakKb) / 1024.0;
    // The tool's CPU time per run: on a machine shared with other work the wall time says little.
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
// OBJ at -j 1 and -j 12, fresh and forced, gives the speed-ups of the pool; COLLADA and GLB beside them.
BENCHMARK(exportInstallation)
    ->ArgNames({"j", "format", "fresh"})
    ->Args({1, 0, 1})
    ->Args({12, 0, 1})
    ->Args({1, 0, 0})
    ->Args({12, 0, 0})
    ->Args({2, 1, 1})
    ->Args({2, 2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

#endif

BENCHMARK_MAIN();
