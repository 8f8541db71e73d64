// varn import IN.{glb,gltf,obj} -o DIR/STEM: a model made elsewhere into the game's primitives and visual files,
// with its DDS textures copied beside them.
#include "Verb.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/model/GameModelWriter.hpp"
#include "varn/model/Import.hpp"

#include <fmt/format.h>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Reads one model into memory and writes it out as a primitives file and a visual file that share
// a stem. setupImport binds the command line to an options object, and the closure it returns
// hands that object to run once main has parsed the arguments. run calls importModel before it
// creates the folder, so an import that throws leaves no new folder behind. Exceptions are not
// caught here but pass to main, which prints them and returns 1.
struct ImportOptions {
    std::string input;
    std::string output;
    std::string format;
    std::string textureRoot;
    bool textureRootGiven = false;
    bool processed = false;
    bool plainVisual = false;
};


int run(const ImportOptions& options) {
    fs::path stem = options.output;
    fs::path folder = stem.parent_path().empty() ? fs::path(".") : stem.parent_path();
    // An output such as "out/" has a folder but no file name, so it is refused before the model is
    // read.
    if (stem.filename().empty()) {
        return varn::tool::report(options.output, "give the output as DIR/STEM (the files' name without extension)");
    }
    varn::ImportOptions settings;
    settings.format = options.format;
    // The flag decides, not the string, so a root the user gave is kept even if it is empty.
    settings.textureRoot = options.textureRootGiven ? options.textureRoot : varn::textureRootFor(folder);
    if (!settings.textureRoot.empty() && !settings.textureRoot.ends_with('/')) {
        settings.textureRoot += '/';
    }
    settings.diagnostics = &varn::tool::diagnostics();
    varn::ImportedModel imported = varn::importModel(options.input, settings);

    fs::create_directories(folder);
    std::string suffix = options.processed ? "_processed" : "";
    // The suffix is appended as text because replace_extension would cut a dotted stem: "tank.v2"
    // has to give "tank.v2.primitives".
    fs::path primitives = folder / (stem.filename().string() + ".primitives" + suffix);
    fs::path visual = folder / (stem.filename().string() + ".visual" + suffix);
    // The format comes from the import result, since options.format may have been left out.
    varn::writeGameModel(imported.model, primitives, visual,
                         {.format = imported.format,
                          .packedVisual = !options.plainVisual,
                          .diagnostics = &varn::tool::diagnostics()});
    for (const varn::ImportedTexture& texture : imported.textures) {
        if (texture.dds) {
            varn::writeFileAtomic(folder / texture.name, varn::readFile(texture.source));
        }
    }
    return 0;
}

std::function<int()> setupImport(CLI::App& tool) {
    // CLI11 fills these fields after this function has returned, so the closures share ownership
    // to keep them alive.
    auto options = std::make_shared<ImportOptions>();
    CLI::App* verb = tool.add_subcommand("import", "Turn a glTF, GLB or OBJ model into the game's model files");
    verb->add_option("IN", options->input, "The model: a .gltf, .glb or .obj file")->required();
    verb->add_option("-o,--out", options->output,
                     "DIR/STEM: writes DIR/STEM.primitives and DIR/STEM.visual (and the DDS textures into DIR)")
        ->required();
    verb->add_option("--format", options->format,
                     "Vertex format: xyznuv, xyznuvtb, xyznuviiiwwtb, set3/xyznuvpc, set3/xyznuvtbpc or "
                     "set3/xyznuviiiwwtbpc (default: from what the model carries)");
    verb->add_flag("--processed", options->processed, "Name the files .primitives_processed and .visual_processed");
    verb->add_flag("--plain-visual", options->plainVisual, "Write the visual as XML text rather than packed XML");
    verb->add_option("--texture-root", options->textureRoot,
                     "Path below res/ put before each texture's file name (default: DIR's path below res/)")
        ->each([options](const std::string&) { options->textureRootGiven = true; });
    return [options] { return run(*options); };
}

}  // namespace

VARN_VERB(import, setupImport);
