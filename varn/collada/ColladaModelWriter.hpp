// ColladaModelWriter: one decoded model as one COLLADA 1.4.1 document. Every primitive group becomes a geometry
// (positions, normals and texture coordinates, one indexed triangle list) instanced under the node "node0" of the
// visual scene "myscene"; with `material` on, each group also gets a Phong effect, a material and its textures.
// The document is complete and checked before the file is written atomically: a model with incomplete records
// (a vertex without normal, an index outside its group) ends in a varn::Error naming the group, and no file.
#pragma once

#include "varn/collada/Document.hpp"
#include "varn/model/ModelWriter.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

class ColladaModelWriter : public ModelWriter {
public:
    static constexpr std::string_view ext = ".dae";

    // The options of OBJModelWriter; normals, uv and compress are kept but change nothing (normals and texture
    // coordinates are always written, the document never compressed).
    using ModelWriter::ModelWriter;

    // The number of the next texture; it runs on across write calls (a failed write leaves it as it was).
    long long textureCounter = 0;

    // Writes the document to filename and returns (filename, ""): there is no material file; filename_material is
    // ignored. Ids stay unique: those of geometries, sources, images, "node0" and "myscene" are always as named; a
    // material or effect id made from a material name that is taken already (a second group with the same material
    // name, a material without identifier named like its geometry) gets the first free suffix "-1", "-2", …, while
    // names and material symbols keep the plain material name. Material names are made NCNames (collada::ncname).
    WrittenFiles write(const Primitive& primitive, const std::string& filename,
                       const std::optional<std::string>& filename_material = std::nullopt) override;

    // The same document from a view, without a Vertex record per vertex.
    WrittenFiles writeView(const ModelView& model, const std::string& filename,
                           const std::optional<std::string>& filename_material = std::nullopt) override;

    // The document that write puts in its file (advances textureCounter like write).
    collada::Document buildDocument(const Primitive& primitive);
    collada::Document buildDocument(const ModelView& model);

    // The image "img_N", the surface "surface_N" made from it, the sampler "sampler_N" over that surface, and a
    // reference to the sampler with the texture-coordinate set "UV", for N the counter, which then goes up by one.
    struct Texture {
        collada::Image image;
        collada::SurfaceParam surface;
        collada::SamplerParam sampler;
        collada::TextureRef reference;
    };
    Texture createTexture(const std::string& path);

private:
    template <typename Model>
    WrittenFiles writeDocument(const Model& model, const std::string& filename);
};

}  // namespace varn
