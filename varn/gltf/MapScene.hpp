// A space as one glTF 2.0 scene: its static models placed where the chunks place them (one mesh per model, one
// node per placement referring to it), its trees, water surfaces and decals, under four root nodes "models",
// "trees", "water" and "decals". Every node carries what its chunk record hands on in "extras". A compiled tree
// becomes a glTF scene of its own too.
// The chunk decoders' errors surface as they are (chunk and offset); geometry that does not fit the reading of an
// index geometry leaves its group out with a warning. Outputs are written whole or not at all.
#pragma once

#include "varn/core/Diagnostics.hpp"
#include "varn/model/ModelWriter.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/tree/TreesReader.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varn {

class Packages;

struct MapSceneOptions {
    bool binary = true;  // one ".glb" file rather than ".gltf" + ".bin"
    bool trees = true;
    bool water = true;
    bool decals = true;
    // The installation the space belongs to: trees are read from it (their name as a path below res/, as stored,
    // then with ".ctree"). Null: tree placements are nodes without a mesh.
    const Packages* game = nullptr;
    // How texture paths of the materials show in the output and where their files are. A texture whose file is not
    // found (file set and giving nothing) is left out of its material.
    TextureReferences textures{};
    // Warnings (groups left out, trees not found); null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
    // Reordered, quantized and compressed as GltfOptions::optimize makes a model: far smaller, for viewers that
    // know KHR_mesh_quantization and EXT_meshopt_compression.
    bool optimize = false;
};

// What a scene holds.
struct MapSceneSummary {
    std::size_t models = 0;          // models of the space
    std::size_t unplacedModels = 0;  // models without matrices: no mesh, no node
    std::size_t modelNodes = 0;      // placements of models
    std::size_t meshes = 0;          // model meshes written
    std::size_t groupsLeftOut = 0;   // primitive groups whose geometry did not fit
    std::size_t treeNodes = 0;
    std::size_t treesWithoutMesh = 0;  // tree names placed without a mesh (no installation, not found, unreadable)
    std::size_t water = 0;
    std::size_t decals = 0;
};

// Writes the scene of space to path (GLB, or ".gltf" with its ".bin" beside it) and says what it holds.
MapSceneSummary writeMapScene(const MapSpace& space, const std::filesystem::path& path,
                              const MapSceneOptions& options = {});

// The GLB bytes of the scene, in memory (options.binary is ignored); summary, when given, receives what it holds.
std::string mapSceneGlb(const MapSpace& space, const MapSceneOptions& options = {},
                        MapSceneSummary* summary = nullptr);

struct TreeGltfOptions {
    bool binary = true;    // GLB, or ".gltf" + ".bin"
    std::size_t lod = 0;   // the level of detail whose index lists are used
    TextureReferences textures{};  // as in MapSceneOptions
    bool optimize = false;  // as in MapSceneOptions
};

// A compiled tree as glTF: one node and mesh per part with vertices.
void writeTreeGltf(const Tree& tree, const std::filesystem::path& path, const TreeGltfOptions& options = {});
// The GLB bytes of the same, in memory.
std::string treeGlb(const Tree& tree, const TreeGltfOptions& options = {});

}  // namespace varn
