// What every fuzz target offers: the libFuzzer entry point and its seeds, built from the builders in
// tests/support. The same entry point replays the seeds (and every prefix of them) as an ordinary test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The seed inputs of this target.
std::vector<std::string> fuzzSeeds();
