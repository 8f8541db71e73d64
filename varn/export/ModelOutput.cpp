#include "varn/export/ModelOutput.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/FaceCleaning.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/collada/Collada.hpp"
#include "varn/core/Core.hpp"
#include "varn/gltf/Gltf.hpp"
#include "varn/model/Model.hpp"
#include "varn/package/Package.hpp"
#include "varn/space/Space.hpp"
#include "varn/texture/Texture.hpp"
#include "varn/tree/Tree.hpp"
#include "varn/xml/Xml.hpp"

#include <optional>
#include <string>
#include <type_traits>

namespace varn {

namespace {

namespace fs = std::filesystem;

constexpr ModelFormat FORMATS[] = {ModelFormat::obj, ModelFormat::dae, ModelFormat::gltf, ModelFormat::glb};
constexpr std::string_view NAMES[] = {"obj", "dae", "gltf", "glb"};
constexpr std::string_view EXTENSIONS[] = {OBJModelWriter::ext, ColladaModelWriter::ext, GltfModelWriter::ext,
                                           GltfModelWriter::binaryExt};

std::size_t numberOf(ModelFormat format) {
    return static_cast<std::size_t>(format);
}

GltfOptions gltfOptions(const ModelOptions& options, const WriterOptions& writer, ModelFormat format) {
    GltfOptions gltf;
    gltf.writer = writer;
    gltf.binary = format == ModelFormat::glb;
    gltf.embedTextures = options.embedTextures;
    gltf.optimize = options.optimize;
    gltf.diagnostics = options.diagnostics;
    return gltf;
}

std::vector<fs::path> gltfFiles(const WrittenFiles& files) {
    std::vector<fs::path> out{platform::pathFromUtf8(files.first)};
    if (!files.second.empty()) {
        out.push_back(platform::pathFromUtf8(files.second));
    }
    return out;
}

// The OBJ writers name the material library even when they write none.
std::vector<fs::path> objFiles(const WrittenFiles& files, const WriterOptions& options) {
    std::vector<fs::path> out{platform::pathFromUtf8(files.first)};
    if (options.material) {
        out.push_back(platform::pathFromUtf8(files.second));
    }
    return out;
}

fs::path outputOr(const fs::path& output, ModelFormat format) {
    return output.empty() ? platform::pathFromUtf8("model" + std::string(modelFormatExtension(format))) : output;
}

template <typename Model>
ModelBytes bytesOf(const Model& given, ModelFormat format, const ModelOptions& options, const fs::path& named) {
    fs::path output = outputOr(named, format);
    FacesCleaned<Model> clean(given, options.writer);
    ModelBytes out;
    out.droppedFaces = clean.dropped;
    switch (format) {
        case ModelFormat::obj: {
            std::string mtl =
                platform::utf8(platform::pathFromUtf8(materialLibraryPathOf(platform::utf8(output))).filename());
            ObjTexts texts;
            if constexpr (std::is_same_v<Model, Primitive>) {
                texts = objTexts(*clean.model, ObjOptions{clean.writer, mtl, {}});
            } else {
                texts = buildObjTexts(*clean.model, clean.writer, mtl);
            }
            out.main = std::move(texts.obj);
            out.beside = clean.writer.material ? std::move(texts.mtl) : std::string();
            return out;
        }
        case ModelFormat::dae: {
            long long textures = 0;
            out.main = colladaDocument(*clean.model, clean.writer, textures).text();
            return out;
        }
        case ModelFormat::gltf: {
            GltfModelWriter::Content content =
                gltfContent(*clean.model, output, gltfOptions(options, clean.writer, format));
            out.main = std::move(content.json);
            out.beside = std::move(content.buffer);
            return out;
        }
        case ModelFormat::glb:
            out.main = glbBytes(*clean.model, output, gltfOptions(options, clean.writer, format));
            return out;
    }
    throw Error(ErrorKind::invalid, "unknown model format");
}

}  // namespace

std::span<const ModelFormat> modelFormats() {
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

axes::Up modelFormatUp(ModelFormat format) {
    return format == ModelFormat::dae ? axes::Up::z : axes::Up::y;
}

std::optional<ModelFormat> modelFormatOf(const fs::path& output) {
    std::string ext = asciiLower(platform::utf8(output.extension()));
    for (ModelFormat format : FORMATS) {
        if (ext == modelFormatExtension(format)) {
            return format;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> modelOutputFiles(const fs::path& output, ModelFormat format, const ModelOptions& options) {
    std::vector<fs::path> files{output};
    if (format == ModelFormat::obj && options.writer.material) {
        files.push_back(platform::pathFromUtf8(materialLibraryPathOf(platform::utf8(output))));
    } else if (format == ModelFormat::gltf) {
        files.push_back(output.parent_path() / platform::pathFromUtf8(platform::utf8(output.stem()) + ".bin"));
    }
    return files;
}

WrittenModel writeModel(const Primitive& model, const fs::path& output, ModelFormat format,
                        const ModelOptions& options) {
    FacesCleaned<Primitive> clean(model, options.writer);
    WrittenModel out;
    out.droppedFaces = clean.dropped;
    switch (format) {
        case ModelFormat::obj:
            out.files = objFiles(writeObj(*clean.model, output, ObjOptions{clean.writer, {}, {}}), clean.writer);
            return out;
        case ModelFormat::dae:
            writeCollada(*clean.model, output, ColladaOptions{clean.writer});
            out.files = {output};
            return out;
        case ModelFormat::gltf:
        case ModelFormat::glb:
            out.files = gltfFiles(writeGltf(*clean.model, output, gltfOptions(options, clean.writer, format)));
            return out;
    }
    throw Error(ErrorKind::invalid, "unknown model format");
}

WrittenModel writeModel(const ModelView& model, const fs::path& output, ModelFormat format,
                        const ModelOptions& options) {
    FacesCleaned<ModelView> clean(model, options.writer);
    WrittenModel out;
    out.droppedFaces = clean.dropped;
    switch (format) {
        case ModelFormat::obj: {
            std::string mtl = materialLibraryPathOf(platform::utf8(output));
            out.files = objFiles(writeObjFiles(*clean.model, clean.writer, platform::utf8(output), mtl,
                                               platform::utf8(platform::pathFromUtf8(mtl).filename())),
                                 clean.writer);
            return out;
        }
        case ModelFormat::dae: {
            long long textures = 0;
            writeColladaFile(*clean.model, clean.writer, platform::utf8(output), textures);
            out.files = {output};
            return out;
        }
        case ModelFormat::gltf:
        case ModelFormat::glb:
            out.files = gltfFiles(GltfModelWriter(gltfOptions(options, clean.writer, format))
                                      .writeView(*clean.model, platform::utf8(output)));
            return out;
    }
    throw Error(ErrorKind::invalid, "unknown model format");
}

ModelBytes modelBytes(const Primitive& model, ModelFormat format, const ModelOptions& options, const fs::path& output) {
    return bytesOf(model, format, options, output);
}

ModelBytes modelBytes(const ModelView& model, ModelFormat format, const ModelOptions& options, const fs::path& output) {
    return bytesOf(model, format, options, output);
}

}  // namespace varn
