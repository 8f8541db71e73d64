// GltfModelWriter: one decoded model as glTF 2.0, either a ".gltf" JSON file with its ".bin" buffer beside it or
// one ".glb" file. It keeps what the OBJ and COLLADA outputs drop: tangents, vertex colours, second texture
// coordinates, normal and specular maps, double-sided and alpha-tested materials, and the scene node tree.
// Every texture has a PNG source, so every viewer finds an image: a ".dds" texture is referred to as the PNG of the
// same name, with the DDS as the preferred source of MSFT_texture_dds; embedded, that PNG is read from beside the
// DDS or, when none is there, made from the DDS.
// Every group is checked before any file is touched: a vertex without a field its group's format gives, an index
// outside its group or a texture path with control characters ends in a varn::Error naming the group, and no file.
// The same model and options give the same bytes.
#pragma once

#include "varn/core/Diagnostics.hpp"
#include "varn/model/ModelWriter.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// The options of every writer, and those only glTF takes: GltfOptions{.writer = {.normals = false}, .binary = true}.
struct GltfOptions {
    WriterOptions writer;
    bool binary = false;         // one ".glb" file rather than ".gltf" + ".bin"
    bool embedTextures = false;  // PNG images go into the buffer rather than being referenced by path
    // Where the warnings go (a node transform given up for the identity); nullptr: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
    // Reordered for the vertex cache, overdraw and fetch, quantized (KHR_mesh_quantization) and compressed
    // (EXT_meshopt_compression): far smaller and quicker to draw, for viewers that know both extensions.
    bool optimize = false;
};

class GltfModelWriter : public ModelWriter {
public:
    static constexpr std::string_view ext = ".gltf";
    static constexpr std::string_view binaryExt = ".glb";

    // material, scale, the texture references and cleanFaces act as in the other writers. normals off
    // leaves out NORMAL and TANGENT; uv off leaves out both texture coordinate sets and with them every texture
    // reference (a texture without coordinates is invalid glTF). compress is ignored.
    explicit GltfModelWriter(const GltfOptions& options = {});

    // Writes filename (".gltf" JSON, or one GLB file when binary) and returns it with the buffer file written
    // beside a ".gltf" (its stem + ".bin"; empty for GLB or a model without geometry). filename_material is ignored.
    WrittenFiles write(const Primitive& primitive, const std::string& filename,
                       const std::optional<std::string>& filename_material = std::nullopt) override;
    // The same files from a view, without a Vertex record per vertex (optimize makes the records).
    WrittenFiles writeView(const ModelView& model, const std::string& filename,
                           const std::optional<std::string>& filename_material = std::nullopt) override;

    // What write would put in its files for filename, in memory: the JSON text and the binary buffer.
    struct Content {
        std::string json;
        std::string buffer;
    };
    Content build(const Primitive& primitive, const std::string& filename) const;
    Content build(const ModelView& model, const std::string& filename) const;

private:
    template <typename Model>
    Content buildFrom(const Model& model, const std::string& filename) const;

    GltfOptions options_;
};

// Writes primitive to path as glTF (options.binary: GLB) and returns the files written.
WrittenFiles writeGltf(const Primitive& primitive, const std::filesystem::path& path, const GltfOptions& options = {});

// One level of detail of a model object, for a glTF that holds them all.
struct GltfLevel {
    const Primitive* model = nullptr;
    std::string name;    // of the level's node ("lod0", "lod1", ...)
    std::string extras;  // a JSON object for the node's "extras" (its extent), empty for none
};
// Writes every level as one glTF: under the model's node, one node per level holding that level's node tree
// and meshes (its render sets find their nodes within their own level).
WrittenFiles writeGltfLevels(const std::vector<GltfLevel>& levels, const std::filesystem::path& path,
                             const GltfOptions& options = {});

// The JSON text and binary buffer of the glTF that writeGltf would write to path.
GltfModelWriter::Content gltfContent(const Primitive& primitive, const std::filesystem::path& path,
                                     const GltfOptions& options = {});
GltfModelWriter::Content gltfContent(const ModelView& model, const std::filesystem::path& path,
                                     const GltfOptions& options = {});

// The GLB file that writeGltf would write to path with binary on, in memory (path only says where textures are
// looked up when writer.textures.folder is empty).
std::string glbBytes(const Primitive& primitive, const std::filesystem::path& path = "model.glb",
                     const GltfOptions& options = {});
std::string glbBytes(const ModelView& model, const std::filesystem::path& path = "model.glb",
                     const GltfOptions& options = {});

}  // namespace varn
