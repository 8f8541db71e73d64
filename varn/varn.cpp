#include "varn/varn.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/model/FaceCleaning.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

namespace varn {

namespace {

template <typename Writer>
Writer makeWriter(const WriterOptions& options) {
    return Writer(options);
}

// The model a writer gets: with cleanFaces on, a copy without the faces importers choke on (a view's copy shares
// all but the index lists it changes).
template <typename Model>
const Model& forWriting(const Model& model, const WriterOptions& options, std::optional<Model>& copy) {
    if (!options.cleanFaces) {
        return model;
    }
    copy = model;
    cleanFaces(*copy);
    return *copy;
}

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
                    throw Error(fmt::format("set_{}_group_{}: index {} ({}) is outside the group's {} vertices", r,
                                            g, i, index, group.vertices.size()),
                                file);
                }
            }
        }
    }
}

}  // namespace

Primitive readModel(const std::filesystem::path& primitives, const std::filesystem::path& visual,
                    const ModelReadOptions& options) {
    // Both buffers are locals that die on return. That suits a Primitive, which owns its data; a
    // ModelView returned from here would point into freed bytes.
    Bytes primitivesBytes = readFile(primitives);
    Bytes visualBytes = readFile(visual);
    return readModel(Source{primitivesBytes, primitives.string()}, Source{visualBytes, visual.string()}, options);
}

Primitive readModel(const Source& primitives, const Source& visual, const ModelReadOptions& options) {
    return ModelReader(options).read(primitives.bytes, primitives.name, visual.bytes, visual.name);
}

ModelView readModelView(const Source& primitives, const Source& visual, const ModelReadOptions& options) {
    return ModelReader(options).readView(primitives.bytes, primitives.name, visual.bytes, visual.name);
}

std::filesystem::path visualPathFor(const std::filesystem::path& primitives) {
    return visualPathOf(primitives.string());
}

OBJModelWriter::Texts objTexts(const Primitive& model, const ObjOptions& options) {
    checkIndices(model, options.writer, {});
    OBJModelWriter writer = makeWriter<OBJModelWriter>(options.writer);
    std::optional<Primitive> copy;
    return writer.buildTexts(forWriting(model, options.writer, copy),
                             options.materialLibrary.empty() ? "model.mtl" : options.materialLibrary);
}

WrittenFiles writeObj(const Primitive& model, const std::filesystem::path& obj, const ObjOptions& options) {
    checkIndices(model, options.writer, obj.string());
    OBJModelWriter writer = makeWriter<OBJModelWriter>(options.writer);
    std::filesystem::path mtl = options.materialFile;
    if (mtl.empty()) {
        mtl = materialLibraryPathOf(obj.string());
    }
    writer.materialLibrary = options.materialLibrary.empty() ? mtl.filename().string() : options.materialLibrary;
    std::optional<Primitive> copy;
    return writer.write(forWriting(model, options.writer, copy), obj.string(), mtl.string());
}

std::string colladaText(const Primitive& model, const ColladaOptions& options) {
    ColladaModelWriter writer = makeWriter<ColladaModelWriter>(options.writer);
    std::optional<Primitive> copy;
    return writer.buildDocument(forWriting(model, options.writer, copy)).text();
}

void writeCollada(const Primitive& model, const std::filesystem::path& dae, const ColladaOptions& options) {
    ColladaModelWriter writer = makeWriter<ColladaModelWriter>(options.writer);
    std::optional<Primitive> copy;
    writer.write(forWriting(model, options.writer, copy), dae.string());
}

namespace {

// FORMATS sets the order of listing and lookup. NAMES and EXTENSIONS are indexed by enum value
// (obj 0, dae 1, gltf 2, glb 3), so a new format needs its entry at the matching position in both.
constexpr ModelFormat FORMATS[] = {ModelFormat::obj, ModelFormat::dae, ModelFormat::gltf, ModelFormat::glb};
constexpr std::string_view NAMES[] = {"obj", "dae", "gltf", "glb"};
// Lookup compares these with a lower-cased extension, so an entry has to be lower case and include
// the dot.
constexpr std::string_view EXTENSIONS[] = {OBJModelWriter::ext, ColladaModelWriter::ext, GltfModelWriter::ext,
                                           GltfModelWriter::binaryExt};

// The number indexes the tables without a range check; format has to be one of the four
// enumerators.
std::size_t numberOf(ModelFormat format) {
    return static_cast<std::size_t>(format);
}

GltfOptions gltfOptions(const ModelOptions& options, ModelFormat format) {
    GltfOptions gltf;
    gltf.writer = options.writer;
    gltf.binary = format == ModelFormat::glb;
    gltf.embedTextures = options.embedTextures;
    gltf.optimize = options.optimize;
    gltf.diagnostics = options.diagnostics;
    return gltf;
}

// The library name and file stay empty, which makes writeObj derive both from the OBJ's path.
ObjOptions objOptions(const WriterOptions& writer) {
    ObjOptions obj;
    obj.writer = writer;
    return obj;
}

std::vector<std::filesystem::path> written(const WrittenFiles& files) {
    std::vector<std::filesystem::path> out{files.first};
    // An empty second path stands for no side file and is left out of the list.
    if (!files.second.empty()) {
        out.emplace_back(files.second);
    }
    return out;
}

// The OBJ writers name the material library even when they write none.
std::vector<std::filesystem::path> objFiles(const WrittenFiles& files, const WriterOptions& options) {
    std::vector<std::filesystem::path> out{files.first};
    if (options.material) {
        out.emplace_back(files.second);
    }
    return out;
}

}  // namespace

std::span<const ModelFormat> modelFormats() {
    // The span refers to a constant with static storage, so it stays valid for the whole run.
    return FORMATS;
}

std::string_view modelFormatName(ModelFormat format) {
    return NAMES[numberOf(format)];
}

std::optional<ModelFormat> modelFormatNamed(std::string_view name) {
    std::string lower = asciiLower(name);
    for (ModelFormat format : FORMATS) {
        if (lower == modelFormatName(format)) {
            return format;
        }
    }
    return std::nullopt;
}

std::string_view modelFormatExtension(ModelFormat format) {
    return EXTENSIONS[numberOf(format)];
}

std::optional<ModelFormat> modelFormatOf(const std::filesystem::path& output) {
    // Only the last extension counts: "tank.v2.GLB" gives ".glb". A path without one gives an
    // empty string, which matches no format.
    std::string ext = asciiLower(output.extension().string());
    for (ModelFormat format : FORMATS) {
        if (ext == modelFormatExtension(format)) {
            return format;
        }
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> modelOutputFiles(const std::filesystem::path& output, ModelFormat format,
                                                    const ModelOptions& options) {
    std::vector<std::filesystem::path> files{output};
    if (format == ModelFormat::obj && options.writer.material) {
        files.emplace_back(materialLibraryPathOf(output.string()));
    } else if (format == ModelFormat::gltf) {
        // "out/tank.gltf" is paired with "out/tank.bin". The stem loses only its last extension,
        // so "tank.v2.gltf" gives "tank.v2.bin".
        files.push_back(output.parent_path() / (output.stem().string() + ".bin"));
    }
    return files;
}

std::vector<std::filesystem::path> writeModel(const Primitive& model, const std::filesystem::path& output,
                                              ModelFormat format, const ModelOptions& options) {
    switch (format) {
        case ModelFormat::obj:
            // Cleaning is left to writeObj, and likewise to writeCollada below, because the writer
            // options are passed on with cleanFaces as set.
            return objFiles(writeObj(model, output, objOptions(options.writer)), options.writer);
        case ModelFormat::dae:
            writeCollada(model, output, ColladaOptions{options.writer});
            return {output};
        case ModelFormat::gltf:
        case ModelFormat::glb: {
            std::optional<Primitive> copy;
            GltfOptions gltf = gltfOptions(options, format);
            // forWriting already cleans according to options.writer, so the flag is cleared in the
            // glTF options only, to keep writeGltf from doing the work again.
            gltf.writer.cleanFaces = false;
            return written(writeGltf(forWriting(model, options.writer, copy), output, gltf));
        }
    }
    // Each case returns, so this is reached only by a value that is no enumerator.
    throw Error("unknown model format");
}

std::vector<std::filesystem::path> writeModel(const ModelView& model, const std::filesystem::path& output,
                                              ModelFormat format, const ModelOptions& options) {
    std::optional<ModelView> cleaned;
    const ModelView& view = forWriting(model, options.writer, cleaned);
    WriterOptions writer = options.writer;
    writer.cleanFaces = false;
    switch (format) {
        case ModelFormat::obj: {
            OBJModelWriter obj(writer);
            std::string mtl = materialLibraryPathOf(output.string());
            obj.materialLibrary = std::filesystem::path(mtl).filename().string();
            return objFiles(obj.writeView(view, output.string(), mtl), writer);
        }
        case ModelFormat::dae:
            ColladaModelWriter(writer).writeView(view, output.string());
            return {output};
        case ModelFormat::gltf:
        case ModelFormat::glb: {
            GltfOptions gltf = gltfOptions(options, format);
            gltf.writer = writer;
            return written(GltfModelWriter(gltf).writeView(view, output.string()));
        }
    }
    throw Error("unknown model format");
}

Element readXml(const Source& input, const XmlOptions& options) {
    return readXml(input.bytes, input.name, options);
}

Tree readTree(const Source& input) {
    // No end pointer is passed, so bytes after the last part go unreported.
    return TreesReader().read(input.bytes, input.name);
}

MapSpace readSpace(const std::filesystem::path& path, const SpaceOptions& options) {
    MapSpace space = SpaceReader(options.debug != 0, options.diagnostics).load(path);
    // The reader takes only on or off, so the level is stored afterwards: with debug 2 it gets
    // true, and the returned space still holds 2 rather than a bare flag.
    space.debug = options.debug;
    return space;
}

MapSpace readSpace(const Source& input, const SpaceOptions& options) {
    MapSpace space = SpaceReader(options.debug != 0, options.diagnostics).read(input.bytes, input.name);
    space.debug = options.debug;
    return space;
}

}  // namespace varn
