// Face cleaning: some importers crash on triangles that repeat a corner or name a vertex their group does not
// have. cleanFaces drops such triangles from the records before any writer sees them, so every writer gets the
// same clean model whatever its own checks are.
#pragma once

#include "varn/model/ModelRecords.hpp"

#include <cstddef>

namespace varn {

// Drops every triangle that repeats a vertex or points outside its group's vertices; returns how many went.
// One or two indices left over after the last whole triangle stay as they are (no writer makes a face of them).
std::size_t cleanFaces(PrimitiveGroup& group);
std::size_t cleanFaces(Primitive& primitive);

}  // namespace varn
