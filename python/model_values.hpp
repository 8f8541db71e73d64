// A model between the library's records and the Python package's dataclasses: records into plain Python values
// with the vertices as NumPy arrays (built in one pass without the GIL), a varn.Model back into records as its
// values are at the call, and the writers' options from the package's keywords.
#pragma once

#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelWriter.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varn::python {

namespace py = pybind11;

// One group's vertex attributes laid out flat. An attribute that no vertex has stays empty and becomes None; a
// vertex that lacks one some other vertex has gets NaN (reals) or 0 (integers).
struct GroupArrays {
    std::size_t count = 0;
    std::vector<double> positions, normals, uvs, uv2, weights;
    std::vector<std::uint8_t> colours, bones, bones2;
    std::vector<std::uint32_t> tangents, binormals;
    std::vector<std::int32_t> indices;
    bool hasIndexOverflow = false;
};

// The records of a model (without the vertex records, which became the arrays) and the name of the visual that
// named its materials and nodes.
struct ModelData {
    Primitive model;
    std::vector<std::vector<GroupArrays>> arrays;  // per render set, per group
    std::string visualName;
};

// Moves the vertices of model into arrays. Needs no GIL.
ModelData assemble(Primitive&& model, std::string visualName);

// The model as plain Python values for the package's dataclasses: the arrays become the model's data. Needs the GIL.
py::dict modelDict(ModelData& data);

// The records of a varn.Model as its values are now; a value of the wrong type or shape is a varn.Error naming
// where it sits. Needs the GIL.
Primitive modelRecords(const py::handle& model);

// The options every writer takes, from the package's keywords (material, normals, uv, texture_base, compress,
// scale, clean_faces and, when given, up).
WriterOptions writerOptions(const py::dict& options);

}  // namespace varn::python
