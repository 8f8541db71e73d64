// Writes small glTF documents by hand (one mesh of one primitive, its buffer a Base64 data URI) and GLB files,
// for the import tests and fuzz seeds: the odd cases no writer of ours makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varn::test {

struct GltfMesh {
    std::vector<float> positions;  // three per vertex
    std::vector<float> normals;    // three per vertex, or none
    std::vector<float> uvs;        // two per vertex, or none
    std::vector<float> tangents;   // four per vertex, or none
    std::vector<std::uint32_t> indices;  // none: the vertices in order
    int mode = 4;                        // 4: triangles
    bool wideIndices = false;            // 32-bit indices rather than 16-bit
    // A material whose base colour texture has no image; otherwise one whose texture names this file (if any).
    bool textureWithoutImage = false;
    std::string textureUri;
    // The buffer's uri; empty: the data as a Base64 data URI.
    std::string bufferUri;
    // The JSON of the "nodes" array and of the scene's root list; empty: one node with the mesh, the scene's root.
    std::string nodes;
    std::string sceneNodes;
};

// The glTF JSON document of one mesh.
std::string gltfDocument(const GltfMesh& mesh);
// The binary buffer gltfDocument describes.
std::string gltfBuffer(const GltfMesh& mesh);
// A GLB file of a JSON document and a binary buffer.
std::string glbFile(const std::string& json, const std::string& buffer);

}  // namespace varn::test
