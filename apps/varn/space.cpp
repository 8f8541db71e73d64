// varn space FILE: every chunk of a space file, decoded, as one JSON document (or the bwss dump with --bwss).
#include "Verb.hpp"

#include "FileKind.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/space/SpaceJson.hpp"
#include "varn/space/SpaceReader.hpp"

#include <fmt/format.h>
#include <cstdio>

namespace {

using namespace varn;
using namespace varn::chunks;

// An empty chunk means all parts, and an empty output means standard output.
struct SpaceOptions {
    std::string input;
    std::string output;
    std::string chunk;
    bool withVertices = false;
    int debug = 0;
    bool bwss = false;
};

int run(const SpaceOptions& options) {
    const SpacePart* only = nullptr;
    if (!options.chunk.empty() && (only = findSpacePart(options.chunk)) == nullptr) {
        tool::report("", fmt::format("space: unknown chunk '{}' (use a key such as strings or a chunk such as bwst)",
                                     options.chunk));
        return 2;
    }
    try {
        // The bwss dump is the verb's output; the traces of --debug go with the warnings to standard error.
        Diagnostics* sink = options.bwss ? &Diagnostics::standard() : &tool::diagnostics();
        MapSpace space;
        try {
            space = options.input == "-" ? SpaceReader(false, sink).read(readStandardInput(), "standard input")
                                         : SpaceReader(false, sink).load(varn::platform::pathFromUtf8(options.input));
        } catch (const Error& e) {
            throw tool::notASpace(e);
        }
        space.debug = options.debug;
        space.diagnostics = sink;
        if (options.bwss) {
            if (!space.chunks.contains("bwss")) {
                return tool::report(options.input, "no bwss chunk");
            }
            space.dumpBwss();
            std::fflush(stdout);
            return 0;
        }
        JsonWriter out;
        out.beginObject();
        for (const SpacePart& part : spaceParts()) {
            if (only != nullptr && only != &part) {
                continue;
            }
            if (!space.chunks.contains(part.chunk)) {
                if (only != nullptr) {
                    return tool::report(options.input, fmt::format("no {} chunk", part.chunk));
                }
                std::fflush(stdout);
                fmt::print(stderr, "varn: {}: warning: no {} chunk; {} left out\n", options.input, part.chunk,
                           part.key);
                continue;
            }
            out.key(part.key);
            writeSpacePart(out, space, part, options.withVertices);
        }
        out.endObject();
        std::string text = out.take();
        text += '\n';
        if (options.output.empty()) {
            writeStandardOutput(text);
        } else {
            writeFileAtomic(outputArgument(options.output), text);
        }
        std::fflush(stdout);
        return 0;
    } catch (const Error& e) {
        std::fflush(stdout);
        // Errors of the container name the file already; the decoders' name the chunk.
        return tool::report(e.file() == options.input ? "" : options.input, e.what());
    }
}

std::function<int()> setupSpace(CLI::App& tool) {
    auto options = std::make_shared<SpaceOptions>();
    CLI::App* verb = tool.add_subcommand("space", "Print every chunk of a space file, decoded, as JSON");
    verb->add_option("FILE", options->input, "The space file (-: standard input)")->required();
    verb->add_option("--chunk", options->chunk,
                     "Decode one chunk only: strings, water, trees, geometries, materials, matrices, models, decals "
                     "(or its chunk name: bwst, bwwa, sptr, bwsg, bsma, bsmi, bsmo, wgsd)");
    verb->add_flag("--with-vertices", options->withVertices, "Give the models' primitive groups their vertices");
    // CLI11 refuses values outside 0 to 2 while parsing, so run() does not check the level again.
    verb->add_option("--debug", options->debug, "Decoder trace level (1 or 2) on standard error")
        ->check(CLI::Range(0, 2));
    verb->add_option("-o,--out", options->output, "Write the JSON to this file instead of standard output");
    verb->add_flag("--bwss", options->bwss, "Print the dump of the bwss chunk instead of the JSON");
    return [options] { return run(*options); };
}

}  // namespace

VARN_VERB(space, setupSpace);
