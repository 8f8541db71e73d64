// varn mod DIR [--game G] -o MOD.pkg: every glTF, GLB and OBJ model below DIR imported as the game's model files
// (its path below DIR is its path below res/), the installation's model of the same path lending its materials
// and nodes, every image as DDS, all packed into one package the game loads from res/packages/.
#include "Verb.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/Platform.hpp"
#include "varn/model/GameModelWriter.hpp"
#include "varn/model/Import.hpp"
#include "varn/package/PackageWriter.hpp"
#include "varn/package/Packages.hpp"
#include "varn/package/ResourcePath.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;

struct ModOptions {
    std::string folder;
    std::string game;
    std::string output;
    std::string format;
};

// A folder of its own for the staged files, removed on every path.
class Staging {
public:
    Staging() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate =
                fs::temp_directory_path() / varn::platform::pathFromUtf8(fmt::format("varn-mod-{:08x}", random()));
            if (fs::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw varn::Error(varn::ErrorKind::io, "cannot make a staging folder",
                          varn::platform::shownPath(fs::temp_directory_path()));
    }
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool isModel(const fs::path& file) {
    std::string extension = varn::asciiLower(varn::platform::utf8(file.extension()));
    return extension == ".gltf" || extension == ".glb" || extension == ".obj";
}

int run(const ModOptions& options) {
    fs::path folder = varn::platform::pathFromUtf8(options.folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return varn::tool::report(options.folder, "not a folder");
    }
    varn::Diagnostics& diagnostics = varn::tool::diagnostics();
    std::unique_ptr<varn::Packages> game;
    if (!options.game.empty()) {
        varn::PackageOptions settings;
        settings.diagnostics = &diagnostics;
        game = std::make_unique<varn::Packages>(varn::platform::pathFromUtf8(options.game), settings);
    }
    // The models in a fixed order; links are not followed out of the folder.
    std::vector<fs::path> models;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && isModel(it->path())) {
            models.push_back(it->path());
        }
    }
    if (ec) {
        return varn::tool::report(options.folder, ec.message());
    }
    std::sort(models.begin(), models.end());
    if (models.empty()) {
        return varn::tool::report(options.folder, "holds no glTF, GLB or OBJ model");
    }

    Staging staging;
    std::size_t textures = 0;
    std::size_t templates = 0;
    for (const fs::path& model : models) {
        std::string below = varn::platform::genericUtf8(model.lexically_relative(folder).replace_extension());
        std::optional<std::string> path = varn::normaliseResourcePath(below);
        if (!path || path->empty()) {
            return varn::tool::report(varn::platform::shownPath(model),
                                      "its path below the folder is no path below res/");
        }
        // The installation's model of the same path: its visual lends materials and nodes, and its names
        // (processed or not) are the ones the game looks for.
        std::optional<varn::ImportTemplate> like;
        std::string suffix;
        if (game) {
            for (const char* ending : {".visual_processed", ".visual"}) {
                if (game->find(*path + ending)) {
                    like = varn::readImportTemplate(game->read(*path + ending), *path + ending);
                    suffix = std::string(ending).ends_with("_processed") ? "_processed" : "";
                    ++templates;
                    break;
                }
            }
        }
        varn::ImportOptions settings;
        settings.format = options.format;
        std::size_t slash = path->rfind('/');
        settings.textureRoot = slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
        settings.root = folder;
        settings.like = like ? &*like : nullptr;
        settings.diagnostics = &diagnostics;
        varn::ImportedModel imported = varn::importModel(model, settings);
        fs::path stem = staging.path() / varn::platform::pathFromUtf8(*path);
        fs::create_directories(stem.parent_path());
        varn::writeGameModel(imported.model,
                             varn::platform::pathFromUtf8(varn::platform::utf8(stem) + ".primitives" + suffix),
                             varn::platform::pathFromUtf8(varn::platform::utf8(stem) + ".visual" + suffix),
                             {.format = options.format, .diagnostics = &diagnostics});
        textures += varn::writeImportedTextures(imported, stem.parent_path(), staging.path(), diagnostics,
                                                varn::platform::utf8(model))
                        .size();
    }
    varn::createPackage(staging.path(), varn::platform::pathFromUtf8(options.output), {.diagnostics = &diagnostics});
    fmt::print("{} models ({} with the installation's as template), {} textures into {}\n", models.size(), templates,
               textures, options.output);
    return 0;
}

std::function<int()> setupMod(CLI::App& tool) {
    auto options = std::make_shared<ModOptions>();
    CLI::App* verb = tool.add_subcommand(
        "mod", "Import every glTF, GLB and OBJ model below a folder, with its images as DDS, into one package");
    verb->add_option("DIR", options->folder,
                     "The folder; a model's path below it is its path below res/ (models/tank.glb: res/models/tank)")
        ->required();
    verb->add_option("--game", options->game,
                     "The game installation: its model of the same path lends materials, nodes and file names");
    verb->add_option("-o,--out", options->output, "The package to write (MOD.pkg, for res/packages/)")->required();
    verb->add_option("--format", options->format, "Vertex format of every render set (default: as import chooses)");
    return [options] { return run(*options); };
}

}  // namespace

VARN_VERB(mod, setupMod);
