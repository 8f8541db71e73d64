// varn convert [options] FILE...: the non-interactive converter for scripts and batches. Every argument is checked
// before anything is converted; then each model is converted on its own, a failure is reported and the batch goes
// on, and a one-line summary ends the run. Exit status 1 when any model failed, 2 for a bad command line.
#include "Verb.hpp"

#include "ModelOutput.hpp"
#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/Platform.hpp"
#include "varn/model/FaceCleaning.hpp"
#include "varn/model/ModelFile.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/varn.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace varn::tool {

namespace {

struct Options {
    std::vector<std::string> files;
    std::string outDir;  // a folder, or with one input an output file (its format from its extension) or "-"
    bool formatGiven = false;
    std::filesystem::path outFile;  // set by validate when -o names the one output
    std::string format = "obj";
    std::string scale;
    std::string up;
    bool noNormals = false;
    bool noUv = false;
    bool noMaterial = false;
    int lod = 0;        // the level of a .model input
    bool lods = false;  // every level of a .model input in one glTF
    ModelOptions writer;
};

// Reads one model as a view over its file's bytes (the route of every program) and cleans its faces once when
// asked; then hands it on with the writer options that clean no more.
template <typename Use>
void withModel(const std::string& primitives, const std::string& visual, const ModelOptions& options, Use&& use) {
    Bytes primitivesBytes = readFile(platform::pathFromUtf8(primitives));
    Bytes visualBytes = readFile(platform::pathFromUtf8(visual));
    ModelView model = readModelView(Source{primitivesBytes, primitives}, Source{visualBytes, visual},
                                    ModelReadOptions{.diagnostics = &diagnostics(), .skipUnknownFormats = true});
    visualBytes = Bytes();
    FacesCleaned<ModelView> clean(model, options.writer);
    if (clean.dropped != 0) {
        diagnostics().warning(
            fmt::format("{}: dropped {} degenerate or out-of-range faces", primitives, clean.dropped));
    }
    ModelOptions writing = options;
    writing.writer = clean.writer;
    use(*clean.model, writing);
}

// Writes one model in the chosen format.
void convertOne(ModelFormat format, const std::string& primitives, const std::string& visual, const std::string& out,
                const ModelOptions& options) {
    withModel(primitives, visual, options, [&](const ModelView& model, const ModelOptions& writing) {
        writeModel(model, platform::pathFromUtf8(out), format, writing);
    });
}

// The options of the glTF writer that writeModel would use.
GltfOptions gltfOptionsOf(ModelFormat format, const ModelOptions& options) {
    GltfOptions gltf;
    gltf.writer = options.writer;
    gltf.writer.cleanFaces = false;
    gltf.binary = format == ModelFormat::glb;
    gltf.embedTextures = options.embedTextures;
    gltf.diagnostics = options.diagnostics != nullptr ? options.diagnostics : &diagnostics();
    gltf.optimize = options.optimize;
    return gltf;
}

// A .model: its level o.lod, or with --lods every level in one glTF, each level's extent on its node.
void convertModelObject(const Options& o, ModelFormat format, const std::string& input, const std::string& out,
                        const ModelOptions& given) {
    ModelObject object = openModelObject(platform::pathFromUtf8(input), &diagnostics());
    ModelOptions options = given;
    if (options.embedTextures) {
        // A model object names its textures from the top of its resources, which its own visual path shows.
        options.writer.textures.file = [root = object.folder.root()](const std::string& texture) {
            return findTextureBelow(root, texture);
        };
    }
    if (!o.lods) {
        if (static_cast<std::size_t>(o.lod) >= object.levels.size()) {
            throw Error(
                fmt::format("--lod {}: the model has {} level{} of detail (0 to {})", o.lod, object.levels.size(),
                            object.levels.size() == 1 ? "" : "s", object.levels.size() - 1),
                input);
        }
        auto [primitives, visual] = object.filesOf(static_cast<std::size_t>(o.lod));
        convertOne(format, platform::utf8(primitives), platform::utf8(visual), out, options);
        return;
    }
    std::vector<Primitive> models;
    std::vector<GltfLevel> levels;
    for (std::size_t i = 0; i < object.levels.size(); ++i) {
        auto [primitives, visual] = object.filesOf(i);
        withModel(platform::utf8(primitives), platform::utf8(visual), options,
                  [&](const ModelView& model, const ModelOptions&) { models.push_back(model.toPrimitive()); });
    }
    for (std::size_t i = 0; i < object.levels.size(); ++i) {
        JsonWriter extras;
        extras.beginObject().key("varn").beginObject();
        extras.key("model").value(object.levels[i].name);
        extras.key("visual").value(object.levels[i].model.visual);
        extras.key("extent").value(object.levels[i].model.extent);
        extras.endObject().endObject();
        levels.push_back({&models[i], fmt::format("lod{}", i), extras.take()});
    }
    writeGltfLevels(levels, platform::pathFromUtf8(out), gltfOptionsOf(format, options));
}

// Checks every argument; returns the chosen format, or nothing after reporting what is wrong.
std::optional<ModelFormat> validate(Options& o) {
    bool ok = true;
    // -o with a known extension, or "-", names the output file itself; that takes one input.
    std::optional<ModelFormat> named =
        o.outDir.empty() ? std::nullopt : modelFormatOf(platform::pathFromUtf8(o.outDir));
    std::string extension = platform::utf8(platform::pathFromUtf8(o.outDir).extension());
    if (!named && !extension.empty() && !std::filesystem::is_directory(platform::pathFromUtf8(o.outDir))) {
        // "-o x.fbx" asks for a file in a format convert does not write, not for a folder of that name.
        report(o.outDir, fmt::format("convert writes no '{}' file: name a .obj, .dae, .gltf or .glb file, or a folder",
                                     extension));
        return std::nullopt;
    }
    if ((named || o.outDir == "-") && !std::filesystem::is_directory(platform::pathFromUtf8(o.outDir))) {
        if (o.files.size() != 1) {
            report(o.outDir, "names one output file, but there are several inputs; give a folder");
            return std::nullopt;
        }
        if (named && !o.formatGiven) {
            o.format = modelFormatName(*named);
        }
        o.outFile = outputArgument(o.outDir);
        o.outDir.clear();
    }
    std::optional<ModelFormat> format;
    if (!takeModelTexts(o.format, o.up, o.scale, format, o.writer.writer)) {
        ok = false;
    }
    for (const std::string& file : o.files) {
        if (!isPrimitivesPath(file) && !isModelFilePath(file)) {
            ok = false;
            report(file, "not a primitives file (.primitives or .primitives_processed) or a .model");
        }
    }
    if (o.lods && format && *format != ModelFormat::gltf && *format != ModelFormat::glb) {
        ok = false;
        report("", "--lods writes glTF or GLB: give --format gltf or glb");
    }
    if (o.lod < 0) {
        ok = false;
        report("", fmt::format("--lod {}: levels count from 0", o.lod));
    }
    o.writer.writer.normals = !o.noNormals;
    o.writer.writer.uv = !o.noUv;
    o.writer.writer.material = !o.noMaterial;
    if (ok && o.outFile == standardOutput && format &&
        modelOutputFiles(platform::pathFromUtf8("out" + std::string(modelFormatExtension(*format))), *format, o.writer)
                .size() > 1) {
        ok = false;
        report("-", fmt::format("standard output takes one file, and {} writes more; use glb, dae or obj with "
                                "--no-material",
                                modelFormatName(*format)));
    }
    if (ok && !o.outFile.empty() && o.outFile != standardOutput && o.outFile.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(o.outFile.parent_path(), ec);
    }
    if (ok && !o.outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(platform::pathFromUtf8(o.outDir), ec);
        if (!std::filesystem::is_directory(platform::pathFromUtf8(o.outDir))) {
            ok = false;
            report(o.outDir, "cannot create the output folder" + (ec ? ": " + ec.message() : std::string()));
        }
    }
    return ok ? format : std::nullopt;
}

// Where the output of input goes.
std::string outputFor(const Options& o, ModelFormat format, const std::string& input) {
    if (!o.outFile.empty()) {
        return platform::utf8(o.outFile);
    }
    std::string stem(stemOf(input));
    if (!o.outDir.empty()) {
        stem = platform::utf8(platform::pathFromUtf8(o.outDir) / platform::pathFromUtf8(stem).filename());
    }
    return stem + std::string(modelFormatExtension(format));
}

// The writer's options for input: embedded textures are looked up below the input's folder only (a model below
// res/ names its textures from res/, which the lookup takes off where the input's folders repeat it).
ModelOptions texturesFor(const Options& o, const std::string& input) {
    ModelOptions options = o.writer;
    if (!options.embedTextures) {
        return options;
    }
    std::filesystem::path inFolder = std::filesystem::absolute(platform::pathFromUtf8(input)).parent_path();
    options.writer.textures.file = [inFolder](const std::string& texture) {
        return findTextureBelow(inFolder, texture);
    };
    return options;
}

// Shows "[i/n] file" on one line of a terminal; clears it when file is empty.
void progress(bool shown, std::size_t i, std::size_t n, const std::string& file) {
    if (!shown) {
        return;
    }
    if (file.empty()) {
        std::fputs("\r\x1b[K", stderr);
    } else {
        std::fprintf(stderr, "\r\x1b[K[%zu/%zu] %s", i, n, file.c_str());
    }
    std::fflush(stderr);
}

int run(Options& o) {
    std::optional<ModelFormat> format = validate(o);
    if (!format) {
        return 2;
    }
    // Two inputs of one name would write one output: found before anything is written.
    std::map<std::string, std::string> outputs;
    for (const std::string& input : o.files) {
        std::string out = outputFor(o, *format, input);
        auto [at, added] = outputs.try_emplace(asciiLower(out), input);
        if (!added) {
            report(out, fmt::format("the output of both {} and {}; convert them into different folders",
                                    escapeControls(at->second), escapeControls(input)));
            return 2;
        }
    }
    bool showProgress = o.files.size() > 4 && varn::platform::isTerminal(varn::platform::StandardStream::error);
    std::size_t converted = 0;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        const std::string& input = o.files[i];
        progress(showProgress, i + 1, o.files.size(), input);
        try {
            if (isModelFilePath(input)) {
                convertModelObject(o, *format, input, outputFor(o, *format, input), texturesFor(o, input));
            } else {
                convertOne(*format, input, findVisualFile(input), outputFor(o, *format, input), texturesFor(o, input));
            }
            ++converted;
        } catch (const Error& e) {
            progress(showProgress, 0, 0, "");
            // An error that names its file already says where; one without gets the input's name.
            report(e.file().empty() ? input : "", e.what());
            ++failed;
        } catch (const std::exception& e) {
            progress(showProgress, 0, 0, "");
            report(input, e.what());
            ++failed;
        }
    }
    progress(showProgress, 0, 0, "");
    // The summary stays out of an output written to standard output.
    std::fprintf(o.outFile == standardOutput ? stderr : stdout, "%zu converted, %zu failed\n", converted, failed);
    return failed == 0 ? 0 : 1;
}

std::function<int()> setup(CLI::App& tool) {
    auto o = std::make_shared<Options>();
    CLI::App* sub = tool.add_subcommand(
        "convert", "Convert models (a primitives file and its visual) to OBJ/MTL, COLLADA, glTF or GLB");
    sub->add_option("FILE", o->files, "Primitives files (.primitives, .primitives_processed) or model objects (.model)")
        ->required();
    sub->add_option("-o,--out-dir", o->outDir,
                    "Write the outputs into DIR (default: beside each input); with one input, a file name with a "
                    "format's extension (or - for standard output) is the output itself");
    sub->add_option("--format", o->format, "Output format: obj, dae, gltf, glb (default: from -o, else obj)")
        ->capture_default_str()
        ->each([o](const std::string&) { o->formatGiven = true; });
    sub->add_flag("--compress", o->writer.writer.compress, "Compress each output file into one zlib stream");
    sub->add_flag("--no-normals", o->noNormals, "Leave out the normals");
    sub->add_flag("--no-uv", o->noUv, "Leave out the texture coordinates");
    sub->add_flag("--no-material", o->noMaterial, "Leave out the material library");
    sub->add_option("--scale", o->scale, "Per-axis factors for positions and normals, X,Y,Z");
    sub->add_option("--up", o->up, UP_HELP);
    sub->add_option("--texture-base", o->writer.writer.textures.base, "Prefix put in front of every texture path");
    sub->add_flag("--embed-textures", o->writer.embedTextures,
                  "glTF and GLB: put the PNG textures into the buffer (found below the input's folder, in any letter "
                  "case; a DDS without its PNG is converted)");
    sub->add_flag("--optimize", o->writer.optimize,
                  "glTF and GLB: reorder, quantize and compress the meshes (KHR_mesh_quantization, "
                  "EXT_meshopt_compression)");
    sub->add_option("--lod", o->lod, "A .model input: the level of detail to convert (0: the model itself)");
    sub->add_flag("--lods", o->lods,
                  "A .model input: every level of detail in one glTF or GLB, one node per level (lod0, lod1, ...) "
                  "with its extent in extras");
    // Importers crash on triangles that repeat a vertex: they go by default, as in export.
    o->writer.writer.cleanFaces = true;
    sub->add_flag("--clean-faces", o->writer.writer.cleanFaces,
                  "Drop triangles that repeat a vertex or point outside their group (the default)");
    sub->add_flag(
        "--keep-degenerate-faces", [o](std::int64_t) { o->writer.writer.cleanFaces = false; },
        "Keep triangles that repeat a vertex or point outside their group (some importers crash on them)");
    return [o] { return run(*o); };
}

}  // namespace

VARN_VERB(convert, setup);

}  // namespace varn::tool
