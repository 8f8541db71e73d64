// varn xml FILE [-o OUT]: a packed or plain XML file as XML text.
#include "Verb.hpp"

#include "varn/core/File.hpp"
#include "varn/varn.hpp"
#include "varn/xml/XmlUnpacker.hpp"

namespace {

struct XmlOptions {
    std::string input;
    std::string output;
};

std::function<int()> setupXml(CLI::App& tool) {
    auto options = std::make_shared<XmlOptions>();
    CLI::App* verb = tool.add_subcommand("xml", "Write a packed or plain XML file as XML text");
    verb->add_option("FILE", options->input, "The packed or plain XML file (-: standard input)")->required();
    verb->add_option("-o,--out", options->output, "Write the text to this file instead of standard output");
    return [options] {
        // "-" is standard input for FILE and standard output for OUT; standard output is also the default.
        std::filesystem::path out =
            options->output.empty() ? varn::standardOutput : varn::outputArgument(options->output);
        varn::XmlOptions settings;
        settings.diagnostics = &varn::tool::diagnostics();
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
