// Models made elsewhere into the game's own vertex layout, which the game model writer turns into the game's files:
// glTF and GLB (through tinygltf) and Wavefront OBJ with its MTL library (through tinyobjloader). Each group is
// packed as it is read (no record per vertex), so an import takes little more than its input and its output. Safe
// for untrusted input: a broken file, a primitive that is not triangles, an index outside its vertices, an accessor
// outside its buffer or a value its vertex format cannot hold ends in a varn::Error; external buffers and material
// libraries are read only from below the input's folder, and images only from below the root folder, never through
// a path that climbs out of it.
//
// The records (the view's toPrimitive) come out the way the model reader gives them: positions, normals and texture
// coordinates in the records' axes (the glTF and OBJ writers' axis change and v flip undone, node transforms
// applied: points by the matrix, normals by its inverse transpose, triangles reversed under a mirror), tangents and
// binormals packed as the target format packs them. What varn's glTF writer keeps in extras.varn comes back: render
// sets and groups in the visual's order, vertex formats, materials with every property, the node tree, the box.
// Without extras: one render set per glTF mesh in the scene or per OBJ object (objects named "set_<R>_group_<G>", as
// varn's OBJ writer names its groups, go back into render set R), one primitive group per glTF primitive or per run
// of one OBJ material, and what a template (the original's visual) lends materials and nodes of its names.
#pragma once

#include "varn/core/Axes.hpp"
#include "varn/core/Bytes.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class Diagnostics;

// What a visual made elsewhere (the original of a model edited outside varn) lends an import whose input carries
// no varn extras: materials by identifier (effect, properties, texture paths) and the scene node tree.
struct ImportTemplate {
    OrderedMap<std::string, Material> materials;
    std::optional<SceneNode> nodes;  // the scene root
};

// The template of a visual (packed or plain XML); name for messages.
ImportTemplate readImportTemplate(ByteView visual, std::string_view name);
ImportTemplate readImportTemplate(const std::filesystem::path& visual);

struct ImportOptions {
    // The target vertex format (one of the six); empty: what the input's extras name for each render set, else
    // chosen from what it carries (tangents: "xyznuvtb", joints and weights: "xyznuviiiwwtb", else "xyznuv"). It
    // decides the packing of tangents and binormals.
    std::string format{};
    // Put before each texture's file name to make its path below res/ (for example "vehicles/tank/").
    std::string textureRoot{};
    // The shader every imported material names when nothing says otherwise.
    std::string fx = "shaders/std_effects/lightonly.fx";
    // OBJ only: the up axis the file has. y: records (x, y, z) as (-x, z, y), as glTF and most tools have them;
    // z: the records' own axes. Nothing: the axes varn's OBJ writer writes by default.
    std::optional<axes::Up> up{};
    // Materials and nodes of the same name come from here when the input has no varn extras; null: none.
    const ImportTemplate* like = nullptr;
    // Images are read only from below this folder; empty: the input's folder.
    std::filesystem::path root{};
    // The most bytes an image may hold (a file's size, an embedded image's length), told before it is read or kept;
    // a larger one is left out with a warning naming it.
    std::uint64_t maxTextureBytes = std::uint64_t(256) << 20;
    // Warnings (textures not found, images that cannot be converted) go here; null: standard.
    Diagnostics* diagnostics = nullptr;
};

// A texture a material names: where its image comes from and the path the visual gives it (always a ".dds" file;
// the game reads no other kind).
struct ImportedTexture {
    std::filesystem::path source{};  // the image file below the root; empty when the input embeds it
    Bytes embedded{};                // the embedded image's bytes
    std::string label{};             // the image as messages name it (its uri or name)
    std::string reference{};         // the path below res/ that the visual names
    std::string name{};              // the reference's file name, for a DDS beside the model
    bool normalMap = false;        // converted to BC5
    std::uint64_t maxBytes = std::uint64_t(256) << 20;  // the most bytes its image may hold
};

struct ImportedModel {
    // The geometry as the game's files store it: each group's vertices packed in its render set's format, its
    // triangles as 32-bit indices, both owned by the view (model.toPrimitive() gives the records).
    ModelView model;
    std::vector<ImportedTexture> textures;
    std::string format;                // the vertex format of the first render set
    std::vector<std::string> formats;  // the vertex format of each render set
};

// The model in a ".gltf", ".glb" or ".obj" file (told by the extension, letter case aside).
ImportedModel importModel(const std::filesystem::path& input, const ImportOptions& options = {});

// The same from bytes in memory; name gives the kind by its extension and the file in messages. folder: where
// external buffers and material libraries are looked up; empty: nothing outside the bytes is read.
ImportedModel importModel(ByteView bytes, std::string_view name, const ImportOptions& options = {},
                          const std::filesystem::path& folder = {});

// The DDS file of a texture: a DDS image as it is, a PNG one converted (BC5 for normal maps, BC3 with alpha, BC1
// without) with its mip chain. Nothing (and a warning naming the image) for an image that cannot be read, is not
// what its name says, or is over the size limit.
std::optional<std::string> importedTextureDds(const ImportedTexture& texture, Diagnostics& diagnostics,
                                              std::string_view model = {});

// Fails, naming both, when two textures would be written to one file (the same file name in two folders, for a
// model whose textures go beside it); writeImportedTextures checks it first, and a caller that writes the model
// before its textures checks it before either.
void checkImportedTextureTargets(const ImportedModel& model, const std::filesystem::path& folder,
                                 const std::filesystem::path& res, std::string_view name = {});

// Writes every texture's DDS file: below res (the reference as the path below it) when res is given, else into
// folder under its file name. Returns the files written.
std::vector<std::filesystem::path> writeImportedTextures(const ImportedModel& model, const std::filesystem::path& folder,
                                                         const std::filesystem::path& res, Diagnostics& diagnostics,
                                                         std::string_view name = {});

// The res folder a model written to folder lies below (the nearest one), or nothing.
std::filesystem::path resFolderFor(const std::filesystem::path& folder);

// The texture root for a model written to folder: the folder's path below its nearest "res" folder with a "/" at
// the end, or nothing when it lies below none.
std::string textureRootFor(const std::filesystem::path& folder);

}  // namespace varn
