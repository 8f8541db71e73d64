// Replays a fuzz target's seeds, every prefix of each and a few byte patches, so every test run exercises the
// entry point. With --write-seeds DIR it writes the seeds as a corpus for libFuzzer instead.
#include "fuzz/fuzz.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

void run(const std::string& input) {
    // A copy sized exactly, so the sanitizers catch any read past the end.
    std::vector<std::uint8_t> bytes(input.begin(), input.end());
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> seeds = fuzzSeeds();
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        std::filesystem::create_directories(argv[2]);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(std::filesystem::path(argv[2]) / ("seed" + std::to_string(i)), std::ios::binary);
            out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
        }
        return 0;
    }
    std::size_t runs = 0;
    for (const std::string& seed : seeds) {
        for (std::size_t n = 0; n <= seed.size(); ++n, ++runs) {
            run(seed.substr(0, n));
        }
        // Patch every byte of short seeds with the values that break counts and tags most often.
        if (seed.size() <= 4096) {
            for (std::size_t i = 0; i < seed.size(); ++i) {
                for (unsigned char v : {0x00, 0xFF, 0x7F, 0x80}) {
                    std::string patched = seed;
                    patched[i] = static_cast<char>(v);
                    run(patched);
                    ++runs;
                }
            }
        }
    }
    std::printf("replayed %zu inputs from %zu seeds\n", runs, seeds.size());
    return seeds.empty() ? 1 : 0;
}
