// A space as the JSON document the varn tool writes: one key per decoded part, in a fixed order, each written by its
// chunk's toJSON. Shared by the tool and the Python package, so both give the same values.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/SpaceReader.hpp"

#include <span>
#include <string_view>

namespace varn {

struct SpacePart {
    const char* key;    // "strings", "water", "trees", "geometries", "materials", "matrices", "models", "decals"
    const char* chunk;  // the chunk it is decoded from: "bwst", ...
};

// Every part, in document order.
std::span<const SpacePart> spaceParts();
// The part named by its key or its chunk, in any letter case; nullptr when none is.
const SpacePart* findSpacePart(std::string_view name);
// Decodes the part from the space and writes it as one JSON value; withVertices adds the models' vertices.
void writeSpacePart(JsonWriter& out, const MapSpace& space, const SpacePart& part, bool withVertices = false);

}  // namespace varn
