#include "varn/model/Model.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

namespace varn {

namespace {

// The OBJ writer writes indices as they are; what the other writers refuse (an index outside its group's vertices,
// in the whole triangles that are written) is refused for it too, with their message. Cleaned faces hold none.
void checkIndices(const Primitive& model, const WriterOptions& options, const std::string& file) {
    if (options.cleanFaces) {
        return;
    }
    for (std::size_t r = 0; r < model.renderSets.size(); ++r) {
        const std::vector<PrimitiveGroup>& groups = model.renderSets[r].groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const PrimitiveGroup& group = groups[g];
            std::size_t whole = group.indices.size() - group.indices.size() % 3;
            for (std::size_t i = 0; i < whole; ++i) {
                std::int64_t index = group.indices[i];
                if (index < 0 || static_cast<std::uint64_t>(index) >= group.vertices.size()) {
                    throw Error(ErrorKind::invalid,
                                fmt::format("set_{}_group_{}: index {} ({}) is outside the group's {} vertices", r, g,
                                            i, index, group.vertices.size()),
                                file);
                }
            }
        }
    }
}

}  // namespace

Primitive readModel(const std::filesystem::path& primitives, const std::filesystem::path& visual,
                    const ModelReadOptions& options) {
    Bytes primitivesBytes = readFile(primitives);
    Bytes visualBytes = readFile(visual);
    return readModel(Source{primitivesBytes, platform::utf8(primitives)}, Source{visualBytes, platform::utf8(visual)},
                     options);
}

Primitive readModel(const Source& primitives, const Source& visual, const ModelReadOptions& options) {
    return ModelDecoder(options).read(primitives.bytes, primitives.name, visual.bytes, visual.name);
}

ModelView readModelView(const Source& primitives, const Source& visual, const ModelReadOptions& options) {
    return ModelDecoder(options).readView(primitives.bytes, primitives.name, visual.bytes, visual.name);
}

std::filesystem::path visualPathFor(const std::filesystem::path& primitives) {
    return platform::pathFromUtf8(visualPathOf(platform::utf8(primitives)));
}

ObjTexts objTexts(const Primitive& model, const ObjOptions& options) {
    checkIndices(model, options.writer, {});
    FacesCleaned<Primitive> clean(model, options.writer);
    return buildObjTexts(*clean.model, clean.writer,
                         options.materialLibrary.empty() ? "model.mtl" : options.materialLibrary);
}

WrittenFiles writeObj(const Primitive& model, const std::filesystem::path& obj, const ObjOptions& options) {
    checkIndices(model, options.writer, platform::utf8(obj));
    FacesCleaned<Primitive> clean(model, options.writer);
    std::filesystem::path mtl = options.materialFile;
    if (mtl.empty()) {
        mtl = platform::pathFromUtf8(materialLibraryPathOf(platform::utf8(obj)));
    }
    return writeObjFiles(*clean.model, clean.writer, platform::utf8(obj), platform::utf8(mtl),
                         options.materialLibrary.empty() ? platform::utf8(mtl.filename()) : options.materialLibrary);
}

}  // namespace varn
