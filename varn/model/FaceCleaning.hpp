// Face cleaning: some importers crash on triangles that repeat a corner or name a vertex their group does not
// have. cleanFaces drops such triangles from the records before any writer sees them, so every writer gets the
// same clean model whatever its own checks are.
#pragma once

#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"

#include <cstddef>

namespace varn {

// Drops every triangle that repeats a vertex or points outside its group's vertices; returns how many went.
// One or two indices left over after the last whole triangle stay as they are (no writer makes a face of them).
std::size_t cleanFaces(PrimitiveGroup& group);
std::size_t cleanFaces(Primitive& primitive);
// The same for a view: a group that loses a triangle gets an index list of its own (kept in the view); the others
// stay where the file holds them, so a model with nothing to drop costs one pass over its indices.
std::size_t cleanFaces(ModelView& model);

}  // namespace varn
