// varn xml FILE [-o OUT]: a packed or plain XML file as XML text; with --pack, an XML file as packed XML.
#include "Verb.hpp"

#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/varn.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlUnpacker.hpp"


namespace {

struct XmlOptions {
    std::string input;
    std::string output;
    bool pack = false;
    bool indent = false;
    bool compact = false;
};

std::function<int()> setupXml(CLI::App& tool) {
    auto options = std::make_shared<XmlOptions>();
    CLI::App* verb = tool.add_subcommand("xml", "Write a packed or plain XML file as XML text");
    verb->add_option("FILE", options->input, "The packed or plain XML file (-: standard input)")->required();
    verb->add_option("-o,--out", options->output, "Write the text to this file instead of standard output");
    verb->add_flag("--pack", options->pack,
                   "Write the file as packed XML instead (to OUT, or to standard output when that is no terminal)");
    CLI::Option* indent = verb->add_flag(
        "--indent", options->indent, "Two spaces a level, a line per element (the default on a terminal)");
    verb->add_flag("--compact", options->compact, "No whitespace of its own (the default but on a terminal)")
        ->excludes(indent);
    return [options] {
        // "-" is standard input for FILE and standard output for OUT; standard output is also the default.
        std::filesystem::path out =
            options->output.empty() ? varn::standardOutput : varn::outputArgument(options->output);
        varn::XmlOptions settings;
        settings.diagnostics = &varn::tool::diagnostics();
        if (options->pack) {
            std::string name = options->input == "-" ? "standard input" : options->input;
            varn::Bytes bytes = options->input == "-" ? varn::readStandardInput()
                                                      : varn::readFile(varn::platform::pathFromUtf8(options->input));
            if (out == varn::standardOutput && varn::platform::isTerminal(varn::platform::StandardStream::output)) {
                varn::readXml(varn::Source{bytes, name}, settings);  // a document that fails says so first
                return varn::tool::report(options->input, "packed XML is binary: give -o OUT or redirect the output");
            }
            // Plain XML goes straight from the parser to the packed bytes, without an element tree.
            varn::writePackedXml(std::move(bytes), out, {.name = name});
            return 0;
        }
        varn::Bytes bytes;
        varn::Element root;
        if (options->input == "-") {
            bytes = varn::readStandardInput();
            root = varn::readXml(varn::Source{bytes, "standard input"}, settings);
        } else {
            root = varn::readXml(varn::platform::pathFromUtf8(options->input), settings);
        }
        // Text for people on a terminal, the compact bytes for programs; a line break ends it either way.
        bool indented = options->indent || (!options->compact && out == varn::standardOutput &&
                                            varn::platform::isTerminal(varn::platform::StandardStream::output));
        std::string text = indented ? varn::toIndentedXmlText(root) : varn::toXmlText(root);
        if (!text.ends_with('\n')) {
            text += '\n';
        }
        varn::writeFileAtomic(out, text);
        return 0;
    };
}

}  // namespace

VARN_VERB(xml, setupXml);
