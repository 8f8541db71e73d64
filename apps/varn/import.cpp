// varn import IN.{glb,gltf,obj} -o DIR/STEM: a model made elsewhere into the game's primitives and visual files,
// with a DDS texture for every image it names or embeds.
#include "Size.hpp"
#include "Verb.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/model/GameModelWriter.hpp"
#include "varn/model/Import.hpp"
#include "varn/package/ZipArchive.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct ImportOptions {
    std::string input;
    std::string output;
    std::string format;
    std::string textureRoot;
    std::string root;
    std::string like;
    std::string up = "y";
    bool textureRootGiven = false;
    bool processed = false;
    bool plainVisual = false;
    std::uint64_t maxEntrySize = varn::defaultMaxEntrySize;
};

int run(const ImportOptions& options) {
    fs::path stem = varn::platform::pathFromUtf8(options.output);
    fs::path folder = stem.parent_path().empty() ? fs::path(".") : stem.parent_path();
    if (stem.filename().empty()) {
        return varn::tool::report(options.output, "give the output as DIR/STEM (the files' name without extension)");
    }
    varn::ImportOptions settings;
    settings.format = options.format;
    settings.textureRoot = options.textureRootGiven ? options.textureRoot : varn::textureRootFor(folder);
    if (!settings.textureRoot.empty() && !settings.textureRoot.ends_with('/')) {
        settings.textureRoot += '/';
    }
    if (!options.up.empty()) {
        settings.up = varn::axes::parseUp(options.up);
    }
    settings.root = varn::platform::pathFromUtf8(options.root);
    if (!options.root.empty()) {
        std::error_code ec;
        fs::path input = fs::weakly_canonical(fs::absolute(varn::platform::pathFromUtf8(options.input)), ec);
        fs::path rest = input.parent_path().lexically_relative(
            fs::weakly_canonical(fs::absolute(varn::platform::pathFromUtf8(options.root)), ec));
        if (ec || rest.empty() || *rest.begin() == "..") {
            return varn::tool::report(options.root, "--root must be a folder that holds the input");
        }
    }
    settings.maxTextureBytes = std::min(settings.maxTextureBytes, options.maxEntrySize);
    settings.diagnostics = &varn::tool::diagnostics();
    std::optional<varn::ImportTemplate> like;
    if (!options.like.empty()) {
        like = varn::readImportTemplate(varn::platform::pathFromUtf8(options.like));
        settings.like = &*like;
    }
    varn::ImportedModel imported = varn::importModel(varn::platform::pathFromUtf8(options.input), settings);
    varn::checkImportedTextureTargets(imported, folder, varn::resFolderFor(folder), options.input);

    fs::create_directories(folder);
    std::string suffix = options.processed ? "_processed" : "";
    fs::path primitives =
        folder / varn::platform::pathFromUtf8(varn::platform::utf8(stem.filename()) + ".primitives" + suffix);
    fs::path visual = folder / varn::platform::pathFromUtf8(varn::platform::utf8(stem.filename()) + ".visual" + suffix);
    varn::writeGameModel(imported.model, primitives, visual,
                         {.format = options.format,
                          .formats = imported.formats,
                          .packedVisual = !options.plainVisual,
                          .diagnostics = &varn::tool::diagnostics()});
    // Textures go where the visual names them: below the res folder the output lies in, else beside the model.
    varn::writeImportedTextures(imported, folder, varn::resFolderFor(folder), varn::tool::diagnostics(),
                                options.input);
    return 0;
}

std::function<int()> setupImport(CLI::App& tool) {
    auto options = std::make_shared<ImportOptions>();
    CLI::App* verb = tool.add_subcommand("import", "Turn a glTF, GLB or OBJ model into the game's model files");
    verb->add_option("IN", options->input, "The model: a .gltf, .glb or .obj file")->required();
    verb->add_option("-o,--out", options->output,
                     "DIR/STEM: writes DIR/STEM.primitives and DIR/STEM.visual, and a DDS file for every image "
                     "(below DIR's res folder at the path the visual names, or into DIR)")
        ->required();
    verb->add_option("--format", options->format,
                     "Vertex format: xyznuv, xyznuvtb, xyznuviiiwwtb, set3/xyznuvpc, set3/xyznuvtbpc or "
                     "set3/xyznuviiiwwtbpc (default: from what the model carries)");
    verb->add_flag("--processed", options->processed, "Name the files .primitives_processed and .visual_processed");
    verb->add_flag("--plain-visual", options->plainVisual, "Write the visual as XML text rather than packed XML");
    verb->add_option("--texture-root", options->textureRoot,
                     "Path below res/ put before each texture's file name (default: DIR's path below res/)")
        ->each([options](const std::string&) { options->textureRootGiven = true; });
    verb->add_option("--root", options->root,
                     "Images are read only from below this folder (default: the input's folder); it must hold the "
                     "input");
    verb->add_option("--like", options->like,
                     "ORIGINAL.visual: for a model made elsewhere, materials and nodes of the same name take their "
                     "effect, properties, texture paths and place from it");
    verb->add_option("--up", options->up,
                     "OBJ only: the file's up axis, y (the default, as varn convert writes OBJ) or z (the records as they are)")
        ->check(CLI::IsMember({"y", "z"}));
    varn::tool::addMaxEntrySize(verb, options->maxEntrySize);
    return [options] { return run(*options); };
}

}  // namespace

VARN_VERB(import, setupImport);
