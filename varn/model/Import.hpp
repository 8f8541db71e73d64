// Models made elsewhere into model records the game model writer turns into the game's own files: glTF and GLB
// (through tinygltf) and Wavefront OBJ with its MTL library (through tinyobjloader). Safe for untrusted input: a
// broken file, a primitive that is not triangles, an index outside its vertices or an accessor outside its buffer
// ends in a varn::Error; external buffers, material libraries and textures are read only from below the input's
// folder, never through a path that climbs out of it.
//
// Records come out the way the model reader gives them: positions, normals and texture coordinates as the OBJ and
// glTF writers show them (so the writers' axis change and v flip are undone), tangents and binormals packed in the
// target format's normal packing. One render set per glTF mesh in the scene (its node's transform applied) or per
// OBJ object, one primitive group per glTF primitive or per run of one OBJ material. OBJ objects named
// "set_<R>_group_<G>", as varn's OBJ writer names its groups, go back into render set R.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/model/ModelRecords.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class Diagnostics;

struct ImportOptions {
    // The target vertex format (one of the six); empty: chosen from what the input carries (tangents: "xyznuvtb",
    // joints and weights: "xyznuviiiwwtb", else "xyznuv"). It decides the packing of tangents and binormals.
    std::string format{};
    // Put before each texture's file name to make its path below res/ (for example "vehicles/tank/").
    std::string textureRoot{};
    // The shader every imported material names.
    std::string fx = "shaders/std_effects/lightonly.fx";
    // Warnings (textures not found or not DDS, images that cannot be referenced) go here; null: standard.
    Diagnostics* diagnostics = nullptr;
};

// A texture a material refers to: the file it comes from (below the input's folder) and the file name it gets
// beside the model. Only DDS textures are meant to be copied: the engine reads no other kind.
struct ImportedTexture {
    std::filesystem::path source;
    std::string name{};
    bool dds = false;
};

struct ImportedModel {
    Primitive model;
    std::vector<ImportedTexture> textures;
    std::string format;  // the vertex format the records were made for
};

// The model in a ".gltf", ".glb" or ".obj" file (told by the extension, letter case aside).
ImportedModel importModel(const std::filesystem::path& input, const ImportOptions& options = {});

// The same from bytes in memory; name gives the kind by its extension and the file in messages. folder: where
// external buffers and material libraries are looked up; empty: nothing outside the bytes is read.
ImportedModel importModel(ByteView bytes, std::string_view name, const ImportOptions& options = {},
                          const std::filesystem::path& folder = {});

// The texture root for a model written to folder: the folder's path below its nearest "res" folder with a "/" at
// the end, or nothing when it lies below none.
std::string textureRootFor(const std::filesystem::path& folder);

}  // namespace varn
