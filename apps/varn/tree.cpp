// varn tree FILE: a compiled tree as one JSON document on standard output (texture names are bytes, so each byte
// becomes the code point of the same value), or with --format glb|gltf as a glTF file.
#include "TreeJson.hpp"
#include "Verb.hpp"

#include "FileKind.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/Platform.hpp"
#include "varn/export/TextureCopies.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/package/Packages.hpp"
#include "varn/tree/TreesReader.hpp"
#include "varn/varn.hpp"

#include <cstdio>
#include <memory>
#include <optional>

namespace varn::tool {

namespace {

// N is taken from the argument, so arrays of different lengths, such as position and uv, share
// this one writer.
template <std::size_t N>
void reals(JsonWriter& json, const char* key, const std::array<double, N>& values) {
    json.key(key).beginArray();
    for (double v : values) {
        json.value(v);
    }
    json.endArray();
}

// Adds one complete object to the array that is open in json; the caller has to have begun that
// array.
void writeVertex(JsonWriter& json, const trees::Vertex& v) {
    json.beginObject();
    reals(json, "position", v.position);
    reals(json, "normal", v.normal);
    reals(json, "uv", v.uv);
    json.key("width").value(v.width);
    json.key("height").value(v.height);
    json.key("index").value(v.index);
    // Only leaves vertices have the field at all.
    if (v.vn) {
        json.key("vn").value(*v.vn);
    }
    json.endObject();
}

}  // namespace

// Outside the unnamed namespaces, so that code beyond this file can link to it. The text has no
// newline at its end; run() adds one.
std::string treeJson(const Tree& tree) {
    JsonWriter json;
    json.beginObject().key("objects").beginArray();
    for (const TreeObject& object : tree.objects) {
        json.beginObject();
        json.key("name").value(object.name);
        json.key("vertices").beginArray();
        for (const trees::Vertex& v : object.vertices) {
            writeVertex(json, v);
        }
        json.endArray();
        json.key("indices").beginArray();
        // One inner array for each level of detail, in order: the lists 0,1,2 and 0,2,3 become
        // [[0,1,2],[0,2,3]]. An empty level still gives an empty array, so positions keep matching
        // level numbers.
        for (const std::vector<std::uint32_t>& lod : object.indices) {
            json.beginArray();
            for (std::uint32_t index : lod) {
                json.value(index);
            }
            json.endArray();
        }
        json.endArray();
        json.key("indicesFormat").value(object.indicesFormat);
        json.key("textures").beginArray();
        for (const std::string& name : object.textures) {
            json.bytes(name);
        }
        json.endArray();
        json.key("lods").value(object.lods);
        json.endObject();
    }
    json.endArray().endObject();
    return json.take();
}

namespace {

namespace fs = std::filesystem;

// lod, game, cache, textures and optimize matter only for glTF; the JSON branch of run() returns
// before it looks at them.
struct TreeOptions {
    std::string file;
    std::string format = "json";
    std::string output;
    std::size_t lod = 0;
    std::string game;
    std::string cache;
    std::string textures;
    bool optimize = false;
};

int run(const TreeOptions& options) {
    Tree tree;
    Bytes bytes = options.file == "-" ? readStandardInput() : readFile(platform::pathFromUtf8(options.file));
    try {
        tree = readTree(Source{bytes, options.file == "-" ? std::string("standard input") : options.file});
    } catch (const Error& e) {
        throw tool::notA(e, "a compiled tree", bytes);
    }
    if (options.format == "json") {
        std::string text = treeJson(tree);
        text += '\n';
        if (options.output.empty()) {
            writeStandardOutput(text);
        } else {
            writeFileAtomic(outputArgument(options.output), text);
        }
        return 0;
    }
    fs::path out = outputArgument(options.output);
    if (options.output.empty()) {
        if (options.file == "-") {
            report("-", "a tree read from standard input needs -o for its glTF");
            return 2;
        }
        out = platform::pathFromUtf8(options.file).replace_extension(platform::pathFromUtf8("." + options.format));
    }
    if (out != standardOutput && !out.parent_path().empty()) {
        fs::create_directories(out.parent_path());
    }
    TreeGltfOptions gltf{.binary = options.format == "glb", .lod = options.lod, .optimize = options.optimize};
    // With the installation, the parts' textures land beside the output as export lays them out.
    std::optional<Packages> game;
    std::optional<OutputFolder> outFolder;
    std::optional<TextureCopies> textures;
    if (!options.game.empty()) {
        PackageOptions packageOptions;
        packageOptions.cacheFolder = platform::pathFromUtf8(options.cache);
        packageOptions.diagnostics = &diagnostics();
        game.emplace(platform::pathFromUtf8(options.game), packageOptions);
        fs::path folder = out == standardOutput || out.parent_path().empty() ? fs::path(".") : out.parent_path();
        // glTF readers open PNG, rarely DDS.
        outFolder.emplace(folder);
        // glTF gives every texture a PNG source; with dds, the DDS is the preferred one.
        TextureFormat format = textureFormatNamed(options.textures, TextureFormat::png);
        bool referToDds = format == TextureFormat::dds;
        textures.emplace(
            *game, *outFolder,
            TextureCopyOptions{.format = referToDds ? TextureFormat::both : format, .referToDds = referToDds});
        gltf.textures.callback = textures->callback({}, diagnostics());
        gltf.textures.folder = folder;
        // A texture the installation lacks has had its warning and is left out, as export leaves it.
        gltf.textures.file = [&textures](const std::string& texture) { return textures->written(texture); };
    }
    writeTreeGltf(tree, out, gltf);
    return 0;
}

std::function<int()> setup(CLI::App& tool) {
    auto options = std::make_shared<TreeOptions>();
    CLI::App* sub = tool.add_subcommand("tree", "Print a compiled tree (.ctree) as JSON, or write it as glTF");
    sub->add_option("FILE", options->file, "The compiled tree file (-: standard input)")->required();
    // run() uses the format as file extension, so the restriction to these names also keeps the
    // derived output name sensible.
    sub->add_option("--format", options->format, "json (on standard output), glb or gltf")
        ->check(CLI::IsMember({"json", "glb", "gltf"}));
    sub->add_option("-o,--out", options->output, "The output file, - for standard output (glTF default: FILE with .glb or .gltf)");
    sub->add_option("--lod", options->lod, "The level of detail whose index lists make the glTF (default 0)");
    CLI::Option* game =
        sub->add_option("--game", options->game, "glTF: the game installation whose textures the parts name");
    // needs(game) makes the parser refuse --cache, and --textures below, when --game is absent,
    // instead of ignoring them silently.
    sub->add_option("--cache", options->cache, "Folder of the installation's package index cache")->needs(game);
    sub->add_option("--textures", options->textures,
                    "With --game: the textures beside the output as they are (dds), converted (png, the default) or "
                    "both; the output refers to the PNG")
        ->check(CLI::IsMember({"png", "dds", "both"}))
        ->needs(game);
    sub->add_flag("--optimize", options->optimize,
                  "glTF: quantize and compress the meshes (KHR_mesh_quantization, EXT_meshopt_compression)");
    return [options] { return run(*options); };
}

}  // namespace

VARN_VERB(tree, setup);

}  // namespace varn::tool
