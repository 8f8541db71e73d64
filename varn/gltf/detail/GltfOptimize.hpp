// Makes a glTF that varn wrote small and quick to draw, through meshoptimizer: each triangle list reordered for the
// vertex cache, its vertices in the order they are fetched (unused ones dropped); positions as 14-bit integers with
// the mesh's nodes scaling them back (a mesh placed by nodes with transforms of their own, as in a map, keeps float
// positions), normals and tangents as bytes (octahedral pairs for the codec), texture coordinates as 12-bit
// fractions that the material's textures scale back (KHR_mesh_quantization, KHR_texture_transform; a material whose
// coordinates leave [0, 1] keeps floats); every vertex and index run compressed with meshopt's codecs
// (EXT_meshopt_compression, both extensions required). Lists of points keep their order and are only quantized and
// compressed. Embedded images stay as they are.
#pragma once

#include "varn/gltf/detail/GltfDocument.hpp"

#include <string>
#include <string_view>

namespace varn::gltf::detail {

struct OptimizedGltf {
    std::string json;
    std::string buffer;  // the compressed runs and the embedded images
};

// json and buffer as the glTF writer made them (one buffer, tightly packed runs, indexed triangle lists);
// bufferUri: the URI of the buffer for a ".gltf" file, empty for GLB. A document without meshes comes back as it
// was. An Error for a document outside that shape.
OptimizedGltf optimizeGltf(std::string_view json, std::string_view buffer, const std::string& bufferUri);

// The output optimized: made in memory (its buffer named bufferUri in a ".gltf"), optimized, and handed back as an
// output the file writers take, streaming from holder (which must outlive it).
Output optimizedOutput(const Output& output, bool binary, const std::string& bufferUri, OptimizedGltf& holder);

}  // namespace varn::gltf::detail
