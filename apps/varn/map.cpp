// varn map SPACE: a space file as one glTF scene of its models, trees, water and decals.
#include "Verb.hpp"

#include "FileKind.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/Platform.hpp"
#include "varn/export/TextureCopies.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/package/Packages.hpp"
#include "varn/space/SpaceReader.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace varn;
namespace fs = std::filesystem;

// Loads a space file and writes it as one glTF scene, with textures beside it when a game
// installation is given. setupMap binds the options and returns the closure that main calls after
// parsing; run then settles the output path, opens the installation, loads the space, fills in the
// scene options and calls writeMapScene. The installation and the texture copier are optional
// objects that the scene options refer to, so both have to outlive that call. A varn Error is
// reported here against the input file, while other exceptions pass on to main.
struct MapOptions {
    std::string input;
    std::string output;
    std::string game;
    std::string cache;
    bool noTrees = false;
    bool noWater = false;
    bool noDecals = false;
    std::string textures;
    bool optimize = false;
};

int run(const MapOptions& options) {
    fs::path out = varn::platform::pathFromUtf8(options.output);
    if (out.empty()) {
        out = varn::platform::pathFromUtf8(options.input).replace_extension(".glb");
    }
    std::string ext = varn::platform::utf8(out.extension());
    if (ext != ".glb" && ext != ".gltf") {
        tool::report("", fmt::format("map: the output '{}' must end in .glb or .gltf", varn::platform::shownPath(out)));
        return 2;
    }
    try {
        std::optional<Packages> game;
        if (!options.game.empty()) {
            PackageOptions packageOptions;
            packageOptions.cacheFolder = varn::platform::pathFromUtf8(options.cache);
            packageOptions.diagnostics = &tool::diagnostics();
            game.emplace(varn::platform::pathFromUtf8(options.game), packageOptions);
        }
        MapSpace space;
        try {
            space = SpaceReader().load(varn::platform::pathFromUtf8(options.input));
        } catch (const Error& e) {
            throw tool::notASpace(e);
        }
        if (!out.parent_path().empty()) {
            fs::create_directories(out.parent_path());
        }
        MapSceneOptions scene;
        // With the installation, the materials' textures land beside the scene as export lays them out.
        std::optional<OutputFolder> outFolder;
        std::optional<TextureCopies> textures;
        if (game) {
            fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
            // glTF readers open PNG, rarely DDS.
            outFolder.emplace(folder);
            // glTF gives every texture a PNG source; with dds, the DDS is the preferred one.
            TextureFormat format = textureFormatNamed(options.textures, TextureFormat::png);
            bool referToDds = format == TextureFormat::dds;
            textures.emplace(
                *game, *outFolder,
                TextureCopyOptions{.format = referToDds ? TextureFormat::both : format, .referToDds = referToDds});
            scene.textures.callback = textures->callback({}, tool::diagnostics());
            scene.textures.folder = folder;
            // A texture the installation lacks has had its warning and is left out, as export leaves it.
            scene.textures.file = [&textures](const std::string& texture) { return textures->written(texture); };
        }
        scene.optimize = options.optimize;
        scene.binary = ext == ".glb";
        scene.trees = !options.noTrees;
        scene.water = !options.noWater;
        scene.decals = !options.noDecals;
        scene.game = game ? &*game : nullptr;
        scene.diagnostics = &tool::diagnostics();
        MapSceneSummary s = writeMapScene(space, out, scene);
        std::fflush(stdout);
        fmt::print(
            "{}: {} models ({} not placed), {} placements, {} groups left out, {} trees ({} names without a "
            "mesh), {} water, {} decals{}\n",
            varn::platform::shownPath(out), s.models, s.unplacedModels, s.modelNodes, s.groupsLeftOut, s.treeNodes,
            s.treesWithoutMesh, s.water, s.decals,
            textures ? fmt::format(", {} textures", textures->copied()) : std::string());
        return 0;
    } catch (const Error& e) {
        std::fflush(stdout);
        // Errors of the container name the file already; the decoders' name the chunk.
        return tool::report(e.file() == options.input ? "" : options.input, e.what());
    }
}

std::function<int()> setupMap(CLI::App& tool) {
    auto options = std::make_shared<MapOptions>();
    CLI::App* verb = tool.add_subcommand("map", "Write a space file as one glTF scene (models, trees, water, decals)");
    verb->add_option("SPACE", options->input, "The space file (space.bin)")->required();
    verb->add_option("-o,--out", options->output,
                     "The scene: OUT.glb, or OUT.gltf with OUT.bin beside it (default: SPACE with .glb)");
    // The handle is kept so that --textures can require this option below.
    CLI::Option* game = verb->add_option(
        "--game", options->game, "The game installation whose trees the space places and whose textures it names");
    verb->add_option("--cache", options->cache, "Folder of the installation's package index cache");
    verb->add_flag("--no-trees", options->noTrees, "Leave the trees out");
    verb->add_flag("--no-water", options->noWater, "Leave the water out");
    verb->add_flag("--no-decals", options->noDecals, "Leave the decals out");
    // A value outside the set, or this option without --game, fails during parsing, so run is not
    // reached and main returns 2.
    verb->add_option("--textures", options->textures,
                     "With --game: the textures beside the scene as they are (dds), converted (png, the default) or "
                     "both; the scene refers to the PNG")
        ->check(CLI::IsMember({"png", "dds", "both"}))
        ->needs(game);
    verb->add_flag("--optimize", options->optimize,
                   "Reorder, quantize and compress the meshes (KHR_mesh_quantization, EXT_meshopt_compression)");
    return [options] { return run(*options); };
}

}  // namespace

VARN_VERB(map, setupMap);
