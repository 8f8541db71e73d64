// varn texture FILE.dds [-o OUT.png]: a DDS texture's top level as PNG.
// varn texture FILE.png -o OUT.dds [--format bc1|bc3|bc5|bgra8]: a PNG image as a DDS texture with its mip chain.
#include "Verb.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/DdsWriter.hpp"
#include "varn/texture/Png.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

struct TextureOptions {
    std::string input;
    std::string output;
    std::string format;
};

bool isPng(varn::ByteView bytes) {
    return varn::asText(bytes).starts_with("\x89PNG\r\n\x1a\n");
}

std::function<int()> setupTexture(CLI::App& tool) {
    auto options = std::make_shared<TextureOptions>();
    CLI::App* verb = tool.add_subcommand("texture", "Write a DDS texture as PNG, or a PNG image as DDS");
    verb->add_option("FILE", options->input, "The DDS or PNG file (-: standard input)")->required();
    verb->add_option("-o,--out", options->output,
                     "The PNG file, or the DDS file for a PNG input (default: FILE with the extension .png or .dds)");
    verb->add_option("--format", options->format,
                     "DDS format for a PNG input: bc1, bc3, bc5 or bgra8 (default: bc3 when the image has alpha, "
                     "else bc1)")
        ->check(CLI::IsMember({"bc1", "bc3", "bc5", "bgra8"}));
    return [options] {
        // "-" is standard input for FILE and standard output for OUT (the default when FILE is "-").
        bool fromStdin = options->input == "-";
        std::string name = fromStdin ? "standard input" : options->input;
        varn::Bytes bytes =
            fromStdin ? varn::readStandardInput() : varn::readFile(varn::platform::pathFromUtf8(options->input));
        bool png = isPng(bytes);
        std::filesystem::path output = varn::outputArgument(options->output);
        if (output.empty()) {
            output = fromStdin ? varn::standardOutput
                               : varn::platform::pathFromUtf8(options->input).replace_extension(png ? ".dds" : ".png");
        }
        if (!fromStdin && output == varn::platform::pathFromUtf8(options->input)) {
            return varn::tool::report(varn::escapeControls(options->input),
                                      "the output would replace the input; name another with -o");
        }
        // The bytes written are PNG or DDS: a name that says otherwise ("x.jpg") would mislead what opens it.
        std::string extension = varn::platform::utf8(output.extension());
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const char* wanted = png ? ".dds" : ".png";
        if (output != varn::standardOutput && !extension.empty() && extension != wanted) {
            return varn::tool::report(varn::escapeControls(varn::platform::shownPath(output)),
                                      fmt::format("texture writes {} here, not '{}'", wanted, extension));
        }
        if (png) {
            varn::Image image = varn::readPng(bytes, name);
            varn::DdsFormat format = options->format.empty() ? varn::ddsFormatFor(image, false)
                                                             : *varn::ddsFormatNamed(options->format);
            varn::writeFileAtomic(output, varn::encodeDds(image, format));
            return 0;
        }
        if (!options->format.empty()) {
            return varn::tool::report(varn::escapeControls(name), "--format is for a PNG input, which this is not");
        }
        varn::writePng(varn::readDds(bytes, name, &varn::tool::diagnostics()), output);
        return 0;
    };
}

}  // namespace

VARN_VERB(texture, setupTexture);
