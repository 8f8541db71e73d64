// Classic form of the Wavefront writer: OBJModelWriter, its options as fields, a thin forward over the byte path of
// buildObjTexts and writeObjFiles (ModelWriter.hpp).
#pragma once

#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/ModelWriter.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varn {

class OBJModelWriter : public ModelWriter {
public:
    static constexpr std::string_view ext = ".obj";

    using ModelWriter::ModelWriter;

    // The name on the "mtllib" line; empty: the material file's name as write is given it (directory included).
    std::optional<std::string> materialLibrary;

    // Builds both texts, then writes the OBJ file and, with `material` on, the MTL file. Without filename_material
    // the material name is materialFileName(filename).
    WrittenFiles write(const Primitive& primitive, const std::string& filename,
                       const std::optional<std::string>& filename_material = std::nullopt) override;
    // The same files from a view, without a Vertex record per vertex.
    WrittenFiles writeView(const ModelView& model, const std::string& filename,
                           const std::optional<std::string>& filename_material = std::nullopt) override;

    // The material file name that write uses when it is given none (objMaterialFileName).
    static std::string materialFileName(const std::string& filename) { return objMaterialFileName(filename); }

    // The two texts that write puts in its files, before compression. materialFile: the name on the "mtllib" line.
    using Texts = ObjTexts;
    Texts buildTexts(const Primitive& primitive, const std::string& materialFile) const {
        return buildObjTexts(primitive, options(), materialFile);
    }
    Texts buildTexts(const ModelView& model, const std::string& materialFile) const {
        return buildObjTexts(model, options(), materialFile);
    }
};

}  // namespace varn
