// The parts of a compiled tree as glTF primitives, in the axes of the model outputs: a part whose index list of
// the chosen level of detail is a triangle list becomes triangles, any other part points, leaves with their width,
// height and vn as the attributes _WIDTH, _HEIGHT and _VN.
#pragma once

#include "varn/gltf/detail/GltfDocument.hpp"
#include "varn/tree/TreesReader.hpp"

#include <string>
#include <vector>

namespace varn::gltf::detail {

struct TreePart {
    std::string name;  // the part's name
    RawPrimitive primitive;
    Material material;  // the first texture name as the diffuse map
    std::string extras;  // the material's extras: both texture names
};

// One entry per part with vertices; a part without the level of detail lod becomes points. An Error naming the part
// for a position, normal or texture coordinate that is not a finite float.
std::vector<TreePart> treeParts(const Tree& tree, std::size_t lod);

}  // namespace varn::gltf::detail
