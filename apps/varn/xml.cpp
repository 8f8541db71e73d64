// varn xml FILE [-o OUT]: a packed or plain XML file as XML text; with --pack, an XML file as packed XML.
#include "Verb.hpp"

#include "varn/core/File.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <cstdio>
#include <unistd.h>

namespace {

struct XmlOptions {
    std::string input;
    std::string output;
    bool pack = false;
};

std::function<int()> setupXml(CLI::App& tool) {
    auto options = std::make_shared<XmlOptions>();
    CLI::App* verb = tool.add_subcommand("xml", "Write a packed or plain XML file as XML text");
    verb->add_option("FILE", options->input, "The packed or plain XML file")->required();
    verb->add_option("-o,--out", options->output, "Write the text to this file instead of standard output");
    verb->add_flag("--pack", options->pack,
                   "Write the file as packed XML instead (to OUT, or to standard output when that is no terminal)");
    return [options] {
        varn::XmlOptions settings;
        settings.diagnostics = &varn::tool::diagnostics();
        if (options->pack) {
            varn::Element root = varn::readXml(options->input, settings);
            if (!options->output.empty()) {
                varn::writePackedXml(root, options->output, {.name = options->input});
                return 0;
            }
            if (::isatty(STDOUT_FILENO) != 0) {
                return varn::tool::report(options->input, "packed XML is binary: give -o OUT or redirect the output");
            }
            std::string bytes = varn::packXml(root, {.name = options->input});
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::fflush(stdout);
            return 0;
        }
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
