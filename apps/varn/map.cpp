// varn map SPACE: a space file as one glTF scene of its models, trees, water and decals.
#include "Verb.hpp"

#include "varn/core/Error.hpp"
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

struct MapOptions {
    std::string input;
    std::string output;
    std::string game;
    std::string cache;
    bool noTrees = false;
    bool noWater = false;
    bool noDecals = false;
};

int run(const MapOptions& options) {
    fs::path out = options.output;
    if (out.empty()) {
        out = fs::path(options.input).replace_extension(".glb");
    }
    std::string ext = out.extension().string();
    if (ext != ".glb" && ext != ".gltf") {
        tool::report("", fmt::format("map: the output '{}' must end in .glb or .gltf", out.string()));
        return 2;
    }
    try {
        std::optional<Packages> game;
        if (!options.game.empty()) {
            PackageOptions packageOptions;
            packageOptions.cacheFolder = options.cache;
            packageOptions.diagnostics = &tool::diagnostics();
            game.emplace(options.game, packageOptions);
        }
        MapSpace space = SpaceReader().load(options.input);
        MapSceneOptions scene;
        scene.binary = ext == ".glb";
        scene.trees = !options.noTrees;
        scene.water = !options.noWater;
        scene.decals = !options.noDecals;
        scene.game = game ? &*game : nullptr;
        scene.diagnostics = &tool::diagnostics();
        MapSceneSummary s = writeMapScene(space, out, scene);
        std::fflush(stdout);
        fmt::print("{}: {} models ({} not placed), {} placements, {} groups left out, {} trees ({} names without a "
                   "mesh), {} water, {} decals\n",
                   out.string(), s.models, s.unplacedModels, s.modelNodes, s.groupsLeftOut, s.treeNodes,
                   s.treesWithoutMesh, s.water, s.decals);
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
    verb->add_option("--game", options->game, "The game installation whose trees the space places");
    verb->add_option("--cache", options->cache, "Folder of the installation's package index cache");
    verb->add_flag("--no-trees", options->noTrees, "Leave the trees out");
    verb->add_flag("--no-water", options->noWater, "Leave the water out");
    verb->add_flag("--no-decals", options->noDecals, "Leave the decals out");
    return [options] { return run(*options); };
}

}  // namespace

VARN_VERB(map, setupMap);
