// What decoding a model takes in memory, estimated from the headers of its primitives file (vertex and index
// counts) before anything is decoded, so a caller with a memory budget can refuse or wait before allocating.
#pragma once

#include "varn/core/Bytes.hpp"

#include <cstdint>
#include <string_view>

namespace varn {

// The bytes that the records of the model in primitives would take: every vertex section's count of vertices and
// every index section's count of indices at the size of their records. Sections that are neither count nothing; a
// file whose section table cannot be read counts its own size (reading it fails later, with the reason).
std::uint64_t decodedModelBytes(ByteView primitives, std::string_view name);

}  // namespace varn
