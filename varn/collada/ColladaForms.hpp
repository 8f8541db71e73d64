// Classic form of the COLLADA writer: ColladaModelWriter, its options as fields and a texture counter that runs on
// across writes, a thin forward over the byte path of colladaDocument and writeColladaFile (ColladaWriter.hpp).
#pragma once

#include "varn/collada/ColladaWriter.hpp"
#include "varn/collada/Document.hpp"
#include "varn/model/ModelWriter.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varn {

class ColladaModelWriter : public ModelWriter {
public:
    static constexpr std::string_view ext = ".dae";

    // The options of OBJModelWriter; normals, uv and compress are kept but change nothing.
    using ModelWriter::ModelWriter;

    // The number of the next texture; it runs on across write calls (a failed write leaves it as it was).
    long long textureCounter = 0;

    // Writes the document to filename and returns (filename, ""): there is no material file; filename_material is
    // ignored.
    WrittenFiles write(const Primitive& primitive, const std::string& filename,
                       const std::optional<std::string>& filename_material = std::nullopt) override {
        (void)filename_material;
        writeColladaFile(primitive, options(), filename, textureCounter);
        return {filename, std::string()};
    }
    // The same document from a view, without a Vertex record per vertex.
    WrittenFiles writeView(const ModelView& model, const std::string& filename,
                           const std::optional<std::string>& filename_material = std::nullopt) override {
        (void)filename_material;
        writeColladaFile(model, options(), filename, textureCounter);
        return {filename, std::string()};
    }

    // The document that write puts in its file (advances textureCounter like write).
    collada::Document buildDocument(const Primitive& primitive) {
        return colladaDocument(primitive, options(), textureCounter);
    }
    collada::Document buildDocument(const ModelView& model) { return colladaDocument(model, options(), textureCounter); }

    using Texture = ColladaTexture;
    // The next texture of path (colladaTexture); the counter goes up by one.
    Texture createTexture(const std::string& path) { return colladaTexture(path, textureCounter); }
};

}  // namespace varn
