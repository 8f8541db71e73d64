#include "varn/collada/Collada.hpp"
#include "varn/core/Platform.hpp"

#include "varn/model/FaceCleaning.hpp"

namespace varn {

std::string colladaText(const Primitive& model, const ColladaOptions& options) {
    FacesCleaned<Primitive> clean(model, options.writer);
    long long textures = 0;
    return colladaDocument(*clean.model, clean.writer, textures).text();
}

void writeCollada(const Primitive& model, const std::filesystem::path& dae, const ColladaOptions& options) {
    FacesCleaned<Primitive> clean(model, options.writer);
    long long textures = 0;
    writeColladaFile(*clean.model, clean.writer, platform::utf8(dae), textures);
}

}  // namespace varn
