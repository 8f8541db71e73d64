// varn texture FILE.dds [-o OUT.png]: a DDS texture's top level as PNG.
#include "Verb.hpp"

#include "varn/texture/Dds.hpp"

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
    verb->add_option("FILE", options->input, "The DDS file")->required();
    verb->add_option("-o,--out", options->output, "The PNG file (default: FILE with the extension .png)");
    return [options] {
        std::filesystem::path output = options->output;
        if (output.empty()) {
            output = std::filesystem::path(options->input).replace_extension(".png");
        }
        if (output == std::filesystem::path(options->input)) {
            return varn::tool::report(options->input, "the PNG would replace the input; name another with -o");
        }
        for (const std::string& warning : varn::convertDdsToPng(options->input, output)) {
            varn::tool::diagnostics().warning(warning);
        }
        return 0;
    };
}

}  // namespace

VARN_VERB(texture, setupTexture);
