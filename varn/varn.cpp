#include "varn/varn.hpp"

#include "varn/core/File.hpp"
#include "varn/model/FaceCleaning.hpp"

#include <optional>

namespace varn {

namespace {

template <typename Writer>
Writer makeWriter(const WriterOptions& options) {
    return Writer(options);
}

// The model a writer gets: with cleanFaces on, a copy without the faces importers choke on.
const Primitive& forWriting(const Primitive& model, const WriterOptions& options, std::optional<Primitive>& copy) {
    if (!options.cleanFaces) {
        return model;
    }
    copy = model;
    cleanFaces(*copy);
    return *copy;
}

}  // namespace

Primitive readModel(const std::filesystem::path& primitives, const std::filesystem::path& visual,
                    const ModelReadOptions& options) {
    Bytes primitivesBytes = readFile(primitives);
    Bytes visualBytes = readFile(visual);
    return readModel(Source{primitivesBytes, primitives.string()}, Source{visualBytes, visual.string()}, options);
}

Primitive readModel(const Source& primitives, const Source& visual, const ModelReadOptions& options) {
    return ModelReader(options).read(primitives.bytes, primitives.name, visual.bytes, visual.name);
}

std::filesystem::path visualPathFor(const std::filesystem::path& primitives) {
    return visualPathOf(primitives.string());
}

OBJModelWriter::Texts objTexts(const Primitive& model, const ObjOptions& options) {
    OBJModelWriter writer = makeWriter<OBJModelWriter>(options);
    std::optional<Primitive> copy;
    return writer.buildTexts(forWriting(model, options, copy),
                             options.materialLibrary.empty() ? "model.mtl" : options.materialLibrary);
}

WrittenFiles writeObj(const Primitive& model, const std::filesystem::path& obj, const ObjOptions& options) {
    OBJModelWriter writer = makeWriter<OBJModelWriter>(options);
    std::filesystem::path mtl = options.materialFile;
    if (mtl.empty()) {
        mtl = obj;
        mtl.replace_extension(".mtl");
    }
    writer.materialLibrary = options.materialLibrary.empty() ? mtl.filename().string() : options.materialLibrary;
    std::optional<Primitive> copy;
    return writer.write(forWriting(model, options, copy), obj.string(), mtl.string());
}

std::string colladaText(const Primitive& model, const ColladaOptions& options) {
    ColladaModelWriter writer = makeWriter<ColladaModelWriter>(options);
    std::optional<Primitive> copy;
    return writer.buildDocument(forWriting(model, options, copy)).text();
}

void writeCollada(const Primitive& model, const std::filesystem::path& dae, const ColladaOptions& options) {
    ColladaModelWriter writer = makeWriter<ColladaModelWriter>(options);
    std::optional<Primitive> copy;
    writer.write(forWriting(model, options, copy), dae.string());
}

Element readXml(const Source& input, const XmlOptions& options) {
    return readXml(input.bytes, input.name, options);
}

Tree readTree(const Source& input) {
    return TreesReader().read(input.bytes, input.name);
}

MapSpace readSpace(const std::filesystem::path& path, const SpaceOptions& options) {
    MapSpace space = SpaceReader(options.debug != 0, options.diagnostics).load(path);
    space.debug = options.debug;
    return space;
}

MapSpace readSpace(const Source& input, const SpaceOptions& options) {
    MapSpace space = SpaceReader(options.debug != 0, options.diagnostics).read(input.bytes, input.name);
    space.debug = options.debug;
    return space;
}

}  // namespace varn
