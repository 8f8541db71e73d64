// Water surfaces of a space: position, width, height and orientation of each, as stored. Fails with a varn::Error
// on a truncated table or entries under 24 bytes.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/utility.hpp"

namespace varn::chunks::bwwa {

struct Water {
    std::array<float, 3> position{};
    float width = 0;
    float height = 0;
    float orientation = 0;
    bool operator==(const Water&) const = default;
};

// Decodes the chunk's bytes; debug prints nothing.
std::vector<Water> decode(ByteView chunk, const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the table.
std::vector<Water> get(ByteStream& f, int debug = 0);

void toJSON(JsonWriter& out, const std::vector<Water>& water);

}  // namespace varn::chunks::bwwa
