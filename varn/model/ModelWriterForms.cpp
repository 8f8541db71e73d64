#include "varn/model/ModelWriterForms.hpp"

namespace varn {

WrittenFiles OBJModelWriter::write(const Primitive& primitive, const std::string& filename,
                                   const std::optional<std::string>& filename_material) {
    std::string mtl = filename_material ? *filename_material : objMaterialFileName(filename);
    return writeObjFiles(primitive, options(), filename, mtl, materialLibrary.value_or(mtl));
}

WrittenFiles OBJModelWriter::writeView(const ModelView& model, const std::string& filename,
                                       const std::optional<std::string>& filename_material) {
    std::string mtl = filename_material ? *filename_material : objMaterialFileName(filename);
    return writeObjFiles(model, options(), filename, mtl, materialLibrary.value_or(mtl));
}

}  // namespace varn
