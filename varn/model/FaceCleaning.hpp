// Face cleaning: some importers crash on triangles that repeat a corner or name a vertex their group does not
// have. cleanFaces drops such triangles from the records before any writer sees them, so every writer gets the
// same clean model whatever its own checks are.
#pragma once

#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/ModelWriter.hpp"

#include <cstddef>
#include <optional>

namespace varn {

// Drops every triangle that repeats a vertex or points outside its group's vertices; returns how many went.
// One or two indices left over after the last whole triangle stay as they are (no writer makes a face of them).
std::size_t cleanFaces(PrimitiveGroup& group);
std::size_t cleanFaces(Primitive& primitive);
// The same for a view: a group that loses a triangle gets an index list of its own (kept in the view); the others
// stay where the file holds them, so a model with nothing to drop costs one pass over its indices.
std::size_t cleanFaces(ModelView& model);

// The model a writer gets under options, and the writer options it gets with it: with cleanFaces on, a copy
// without those faces (a view's copy shares all but the index lists it changes), cleaned here once so the count is
// known, and options that clean no more; else the model itself. The model given must outlive it.
template <typename Model>
struct FacesCleaned {
    FacesCleaned(const Model& given, const WriterOptions& options) : writer(options) {
        if (writer.cleanFaces) {
            copy = given;
            dropped = cleanFaces(*copy);
            writer.cleanFaces = false;
        }
        model = copy ? &*copy : &given;
    }
    FacesCleaned(const FacesCleaned&) = delete;
    FacesCleaned& operator=(const FacesCleaned&) = delete;

    std::optional<Model> copy;
    const Model* model = nullptr;
    WriterOptions writer;
    std::size_t dropped = 0;
};

}  // namespace varn
