// One model in any of the output formats: the formats by name and extension, the files an output puts down, the
// model written to them (each file atomically) or made in memory. Every writer's own checks hold: a model a writer
// refuses ends in a varn::Error naming the output, and no file.
#pragma once

#include "varn/core/Axes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/ModelWriter.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

enum class ModelFormat { obj, dae, gltf, glb };

// Every format, in the order above.
std::span<const ModelFormat> modelFormats();
// "obj", "dae", "gltf", "glb".
std::string_view modelFormatName(ModelFormat format);
// The format of that name, in any letter case; absent for another name.
std::optional<ModelFormat> modelFormatNamed(std::string_view name);
// The extension of the main output: ".obj", ".dae", ".gltf", ".glb".
std::string_view modelFormatExtension(ModelFormat format);
// The up axis a format is written with when none is asked: OBJ y, as its readers take it; COLLADA z, the records
// as they are, with a document that says so; glTF and GLB y (they take no other).
axes::Up modelFormatUp(ModelFormat format);
// The format an output path's extension names, in any letter case; absent for another extension.
std::optional<ModelFormat> modelFormatOf(const std::filesystem::path& output);

// The options of a model written in any format: those of every writer, and those only glTF and GLB take (as
// GltfOptions has them). ModelOptions{.writer = {.normals = false}}.
struct ModelOptions {
    WriterOptions writer;
    bool embedTextures = false;
    bool optimize = false;               // glTF and GLB: reordered, quantized and compressed meshes
    Diagnostics* diagnostics = nullptr;  // glTF and GLB warnings; nullptr: Diagnostics::standard()
};

// Every file that writing a model to output in that format may put down: the main output first, then the OBJ's
// material library (with writer.material on) or the glTF's buffer beside it.
std::vector<std::filesystem::path> modelOutputFiles(const std::filesystem::path& output, ModelFormat format,
                                                    const ModelOptions& options = {});

// What writeModel put down.
struct WrittenModel {
    // The files in modelOutputFiles' order; the OBJ's material library is named even when material is off (the
    // "mtllib" line is not written then), a glTF without geometry has no buffer.
    std::vector<std::filesystem::path> files;
    // With writer.cleanFaces on: the triangles dropped, once for every format, before anything was written.
    std::size_t droppedFaces = 0;
};

// Writes the model to output in that format, each file atomically.
WrittenModel writeModel(const Primitive& model, const std::filesystem::path& output, ModelFormat format,
                        const ModelOptions& options = {});
WrittenModel writeModel(const ModelView& model, const std::filesystem::path& output, ModelFormat format,
                        const ModelOptions& options = {});

// What writeModel would put in the files, in memory and uncompressed (writer.compress is ignored).
struct ModelBytes {
    // The OBJ text, the COLLADA document, the glTF JSON or the GLB file.
    std::string main;
    // The OBJ's MTL text (empty with material off) or the glTF's buffer; empty for COLLADA and GLB.
    std::string beside;
    std::size_t droppedFaces = 0;  // as in WrittenModel
};

// output is the path writeModel would be given (empty: "model" and the format's extension): the OBJ's "mtllib"
// line names its material library's file name, the glTF JSON its buffer's, and textures are looked up from its
// folder when writer.textures.folder is empty.
ModelBytes modelBytes(const Primitive& model, ModelFormat format, const ModelOptions& options = {},
                      const std::filesystem::path& output = {});
ModelBytes modelBytes(const ModelView& model, ModelFormat format, const ModelOptions& options = {},
                      const std::filesystem::path& output = {});

}  // namespace varn
