// varn xml FILE [-o OUT]: a packed or plain XML file as XML text; with --pack, an XML file as packed XML.
#include "Verb.hpp"

#include "varn/core/File.hpp"
#include "varn/varn.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlUnpacker.hpp"


namespace {

struct XmlOptions {
    std::string input;
    std::string output;
    bool pack = false;
};

std::function<int()> setupXml(CLI::App& tool) {
    auto options = std::make_shared<XmlOptions>();
    CLI::App* verb = tool.add_subcommand("xml", "Write a packed or plain XML file as XML text");
    verb->add_option("FILE", options->input, "The packed or plain XML file (-: standard input)")->required();
    verb->add_option("-o,--out", options->output, "Write the text to this file instead of standard output");
    verb->add_flag("--pack", options->pack,
                   "Write the file as packed XML instead (to OUT, or to standard output when that is no terminal)");
    return [options] {
        // "-" is standard input for FILE and standard output for OUT; standard output is also the default.
        std::filesystem::path out =
            options->output.empty() ? varn::standardOutput : varn::outputArgument(options->output);
        varn::XmlOptions settings;
        settings.diagnostics = &varn::tool::diagnostics();
        if (options->pack) {
            std::string name = options->input == "-" ? "standard input" : options->input;
            varn::Bytes bytes = options->input == "-" ? varn::readStandardInput() : varn::readFile(options->input);
            if (out == varn::standardOutput && varn::platform::isTerminal(varn::platform::StandardStream::output)) {
                varn::readXml(varn::Source{bytes, name}, settings);  // a document that fails says so first
                return varn::tool::report(options->input, "packed XML is binary: give -o OUT or redirect the output");
            }
            // Plain XML goes straight from the parser to the packed bytes, without an element tree.
            varn::writePackedXml(std::move(bytes), out, {.name = name});
            return 0;
        }
        if (options->input != "-") {
            varn::unpackXml(options->input, out, settings);
            return 0;
        }
        varn::Bytes bytes = varn::readStandardInput();
        varn::writeFileAtomic(out,
                              varn::toXmlText(varn::readXml(varn::Source{bytes, "standard input"}, settings)));
        return 0;
    };
}

}  // namespace

VARN_VERB(xml, setupXml);
