// varn texture FILE.dds [-o OUT.png]: a DDS texture's top level as PNG.
#include "Verb.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <fmt/format.h>
#include <filesystem>

namespace {

struct TextureOptions {
    std::string input;
    std::string output;
};

std::function<int()> setupTexture(CLI::App& tool) {
    auto options = std::make_shared<TextureOptions>();
    CLI::App* verb = tool.add_subcommand("texture", "Write a DDS texture as PNG");
    verb->add_option("FILE", options->input, "The DDS file (-: standard input)")->required();
    verb->add_option("-o,--out", options->output, "The PNG file (default: FILE with the extension .png)");
    // The options are captured by shared pointer because this runs after setupTexture has returned
    // and its local is gone.
    return [options] {
        // "-" is standard input for FILE and standard output for OUT (the default when FILE is "-").
        bool fromStdin = options->input == "-";
        std::filesystem::path output = varn::outputArgument(options->output);
        if (output.empty()) {
            // Only the last extension is replaced: "a/b.dds" gives "a/b.png", and a name without
            // one gets ".png" added.
            output = fromStdin ? varn::standardOutput : std::filesystem::path(options->input).replace_extension(".png");
        }
        // An input already called "x.png" gets "x.png" as its default output. The test comes
        // before the input is read, so nothing has been written when it stops the run.
        if (!fromStdin && output == std::filesystem::path(options->input)) {
            return varn::tool::report(varn::escapeControls(options->input),
                                      "the PNG would replace the input; name another with -o");
        }
        varn::Bytes bytes = fromStdin ? varn::readStandardInput() : varn::readFile(options->input);
        varn::Image image = varn::readDds(bytes, fromStdin ? "standard input" : options->input);
        varn::writePng(image, output);
        // Warnings follow the written PNG and leave the exit code at 0: a texture with oddities
        // still gives an image.
        for (const std::string& warning : image.warnings) {
            varn::tool::diagnostics().warning(warning);
        }
        return 0;
    };
}

}  // namespace

VARN_VERB(texture, setupTexture);
