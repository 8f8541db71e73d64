#include "varn/collada/Collada.hpp"
#include "varn/core/Platform.hpp"

#include "varn/model/FaceCleaning.hpp"

namespace varn {

std::string colladaText(const Primitive& model, const ColladaOptions& options) {
    FacesCleaned<Primitive> clean(model, options.writer);
    return ColladaModelWriter(clean.writer).buildDocument(*clean.model).text();
}

void writeCollada(const Primitive& model, const std::filesystem::path& dae, const ColladaOptions& options) {
    FacesCleaned<Primitive> clean(model, options.writer);
    ColladaModelWriter(clean.writer).write(*clean.model, platform::utf8(dae));
}

}  // namespace varn
