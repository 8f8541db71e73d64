// varn xml FILE [-o OUT]: a packed or plain XML file as XML text.
#include "Verb.hpp"

#include "varn/core/File.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <cstdio>

namespace {

struct XmlOptions {
    std::string input;
    std::string output;
};

std::function<int()> setupXml(CLI::App& tool) {
    auto options = std::make_shared<XmlOptions>();
    CLI::App* verb = tool.add_subcommand("xml", "Write a packed or plain XML file as XML text");
    verb->add_option("FILE", options->input, "The packed or plain XML file")->required();
    verb->add_option("-o,--out", options->output, "Write the text to this file instead of standard output");
    return [options] {
        varn::XmlOptions settings;
        settings.diagnostics = &varn::tool::diagnostics();
        if (!options->output.empty()) {
            varn::unpackXml(options->input, options->output, settings);
            return 0;
        }
        std::string text = varn::toXmlText(varn::readXml(options->input, settings));
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    };
}

}  // namespace

VARN_VERB(xml, setupXml);
