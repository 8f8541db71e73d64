#include "varn/varn.hpp"

#include "varn/core/File.hpp"

namespace varn {

namespace {

template <typename Writer>
Writer makeWriter(const WriterOptions& options) {
    return Writer(options);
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
    std::filesystem::path visual = primitives;
    bool processed = primitives.extension() == ".primitives_processed";
    visual.replace_extension(processed ? ".visual_processed" : ".visual");
    return visual;
}

OBJModelWriter::Texts objTexts(const Primitive& model, const ObjOptions& options) {
    OBJModelWriter writer = makeWriter<OBJModelWriter>(options);
    return writer.buildTexts(model, options.materialLibrary.empty() ? "model.mtl" : options.materialLibrary);
}

WrittenFiles writeObj(const Primitive& model, const std::filesystem::path& obj, const ObjOptions& options) {
    OBJModelWriter writer = makeWriter<OBJModelWriter>(options);
    std::filesystem::path mtl = options.materialFile;
    if (mtl.empty()) {
        mtl = obj;
        mtl.replace_extension(".mtl");
    }
    writer.materialLibrary = options.materialLibrary.empty() ? mtl.filename().string() : options.materialLibrary;
    return writer.write(model, obj.string(), mtl.string());
}

std::string colladaText(const Primitive& model, const ColladaOptions& options) {
    ColladaModelWriter writer = makeWriter<ColladaModelWriter>(options);
    return writer.buildDocument(model).text();
}

void writeCollada(const Primitive& model, const std::filesystem::path& dae, const ColladaOptions& options) {
    ColladaModelWriter writer = makeWriter<ColladaModelWriter>(options);
    writer.write(model, dae.string());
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
