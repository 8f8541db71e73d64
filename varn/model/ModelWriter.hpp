// The options of the model writers, the writer interface that turns one decoded model into files, and the
// Wavefront output (an OBJ geometry text and an MTL material library). The texts go to temporary files in bounded
// pieces as they are made, and each file replaces its target only when complete, so a failure leaves no partial
// output. Names and texture paths from the model never break a line: control characters in them are written as '_'.
#pragma once

#include "varn/core/Axes.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {

// Maps a texture path as the material holds it and its kind ("diffuseMap", "specularMap", "normalMap") to the text
// a writer puts in its output.
using TextureCallback = std::function<std::string(const std::string& texture, const std::string& type)>;

// How an output refers to the textures its materials name, and where it finds their files on disk. Every writer,
// map scene and tree output takes one: TextureReferences{.base = "textures/"}.
struct TextureReferences {
    std::string base;          // prefix of the default texture mapping
    TextureCallback callback;  // empty: base followed by the texture path
    // glTF: where texture paths are looked up (PNG beside a ".dds", PNG files to embed); empty: the output file's
    // folder. Texture paths that are absolute or climb out with ".." are never looked up.
    std::filesystem::path folder;
    // glTF: where the file that a texture path (its argument) refers to lies on disk, for the PNG beside a DDS and
    // for embedding; when set, nothing means the texture is missing and its reference is left out, since a
    // dangling image makes importers refuse the whole file. Empty: the path under folder, and a texture not found
    // there keeps its reference.
    std::function<std::optional<std::filesystem::path>(const std::string& texture)> file;

    // The text an output writes for texture of that kind: callback's, or base followed by texture.
    std::string mapped(const std::string& texture, const std::string& type) const {
        return callback ? callback(texture, type) : base + texture;
    }
};

// The paths a write produced: the main output and the material file name (returned even when none was written).
using WrittenFiles = std::pair<std::string, std::string>;

// The options every writer takes, by name. Each writer type says which of them act on its output.
struct WriterOptions {
    bool material = true;                        // the material library or material elements
    bool normals = true;                         // normals in the output
    bool uv = true;                              // texture coordinates in the output
    TextureReferences textures;                  // how texture paths are written and found
    bool compress = false;                       // each file one zlib stream
    std::optional<std::array<double, 3>> scale;  // per-axis factors for positions and normals; empty: (1, 1, 1)
    // Drop triangles that repeat a vertex or point outside their group instead of failing on them.
    bool cleanFaces = false;
    // OBJ and COLLADA: the up axis of the output. z writes the records as they are (z up, +y forward); y maps
    // them as glTF does, (x, y, z) -> (-x, z, y), after the scale. glTF is always y up.
    axes::Up up = axes::Up::z;
};

class ModelWriter {
public:
    // The extension (leading dot included) of the main output of a writer type.
    static constexpr std::string_view ext = "";

    explicit ModelWriter(bool material = false, bool normals = false, bool uv = false, std::string textureBase = {},
                         TextureCallback textureCallback = {}, bool compress = false,
                         std::optional<std::array<double, 3>> scale = std::nullopt)
        : material(material),
          normals(normals),
          uv(uv),
          textureBase(std::move(textureBase)),
          textureCallback(std::move(textureCallback)),
          compress(compress),
          scale(scale) {}
    explicit ModelWriter(const WriterOptions& options)
        : ModelWriter(options.material, options.normals, options.uv, options.textures.base, options.textures.callback,
                      options.compress, options.scale) {
        cleanFaces = options.cleanFaces;
        up = options.up;
    }
    ModelWriter(const ModelWriter&) = default;
    ModelWriter& operator=(const ModelWriter&) = default;
    virtual ~ModelWriter() = default;

    // Options, fixed once constructed; each writer type says which of them act on its output.
    bool material = false;                       // the material library or material elements
    bool normals = false;                        // normals in the output
    bool uv = false;                             // texture coordinates in the output
    std::string textureBase;                     // prefix of the default texture mapping
    TextureCallback textureCallback;             // empty: baseTextureCallback
    bool compress = false;                       // each file one zlib stream
    std::optional<std::array<double, 3>> scale;  // per-axis factors for positions and normals; empty: (1, 1, 1)
    bool cleanFaces = false;                     // see WriterOptions
    axes::Up up = axes::Up::z;                   // see WriterOptions

    // The options as the byte-path writers take them.
    WriterOptions options() const {
        WriterOptions out{material, normals, uv, {textureBase, textureCallback, {}, {}}, compress, scale};
        out.cleanFaces = cleanFaces;
        out.up = up;
        return out;
    }

    // textureBase followed directly by texture; type is ignored.
    std::string baseTextureCallback(const std::string& texture, const std::string& type) const {
        (void)type;
        return textureBase + texture;
    }

    // Writes primitive under filename. The base writes nothing.
    virtual WrittenFiles write(const Primitive& primitive, const std::string& filename,
                               const std::optional<std::string>& filename_material = std::nullopt) {
        (void)primitive;
        return {filename, filename_material.value_or(std::string())};
    }

    // Writes a model read as a view, as write would write its records. The base makes the records and calls
    // write; writers that can write from the view directly override it.
    virtual WrittenFiles writeView(const ModelView& model, const std::string& filename,
                                   const std::optional<std::string>& filename_material = std::nullopt) {
        return write(model.toPrimitive(), filename, filename_material);
    }

    // Element-wise product, as long as vec1; vec2 must be at least as long (an Error otherwise).
    static std::vector<double> multiply(std::span<const double> vec1, std::span<const double> vec2) {
        if (vec2.size() < vec1.size()) {
            throw Error(ErrorKind::invalid, "multiply: the second vector is shorter than the first");
        }
        std::vector<double> out(vec1.size());
        for (std::size_t i = 0; i < vec1.size(); ++i) {
            out[i] = vec1[i] * vec2[i];
        }
        return out;
    }
};

// The two texts of the Wavefront output, before compression.
struct ObjTexts {
    std::string obj;
    std::string mtl;
};

// The OBJ and MTL texts of a model as they stand: indices are written as they are and no face is cleaned (objTexts
// in varn/model/Model.hpp checks and cleans first). materialLibrary: the name on the "mtllib" line.
ObjTexts buildObjTexts(const Primitive& model, const WriterOptions& options, const std::string& materialLibrary);
ObjTexts buildObjTexts(const ModelView& model, const WriterOptions& options, const std::string& materialLibrary);

// Writes the OBJ text to obj and, with options.material on, the MTL text to mtl, each atomically (the OBJ file is
// replaced first); returns (obj, mtl), mtl even when it was not written.
WrittenFiles writeObjFiles(const Primitive& model, const WriterOptions& options, const std::string& obj,
                           const std::string& mtl, const std::string& materialLibrary);
WrittenFiles writeObjFiles(const ModelView& model, const WriterOptions& options, const std::string& obj,
                           const std::string& mtl, const std::string& materialLibrary);

// The material file name for an OBJ file given none: filename with every ".obj" replaced by ".mtl"; a filename
// without ".obj" gets ".mtl" appended instead, so the library never lands on the OBJ file.
std::string objMaterialFileName(const std::string& filename);

}  // namespace varn
