// varn pkg find|ls|cat|extract: looks into the game installation's package archives.
#include "Verb.hpp"

#include "varn/package/PackageReader.hpp"

#include <fmt/format.h>
#include <cstdio>

namespace {

struct PkgOptions {
    std::string game;
    std::string cache;
    std::string path;
    std::string out;
    bool recursive = false;
};

varn::PackageReader makeReader(const PkgOptions& options) {
    varn::PackageReader reader(options.game);
    if (!options.cache.empty()) {
        reader.setCachePath(options.cache);
    }
    return reader;
}

int find(const PkgOptions& options) {
    varn::PackageReader reader = makeReader(options);
    std::optional<varn::IndexNode> found = reader.findFile(options.path);
    if (!found) {
        return varn::tool::report(options.path, "not in the package index");
    }
    fmt::print("{}\n", found->toJson());
    return 0;
}

int list(const PkgOptions& options) {
    varn::PackageReader reader = makeReader(options);
    std::string lines;
    for (const std::string& path : reader.walk(options.path, options.recursive)) {
        lines += path;
        lines += '\n';
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return 0;
}

int cat(const PkgOptions& options) {
    varn::PackageReader reader = makeReader(options);
    varn::Bytes content = reader.open(options.path)->readAll();
    std::fwrite(content.data(), 1, content.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : varn::tool::report("", "cannot write to standard output");
}

int extract(const PkgOptions& options) {
    varn::PackageReader reader = makeReader(options);
    reader.extract(options.path, options.out);
    return 0;
}

std::function<int()> setupPkg(CLI::App& tool) {
    auto options = std::make_shared<PkgOptions>();
    CLI::App* verb = tool.add_subcommand("pkg", "Find, list, print and extract files in the game's packages");
    verb->add_option("--game", options->game, "The game installation's root folder (holding res/packages/)")
        ->required();
    verb->add_option("--cache", options->cache, "Folder of the index cache (index.cache), reused on later runs");
    verb->require_subcommand(1);

    auto pathOption = [&](CLI::App* sub) {
        sub->add_option("PATH", options->path, "Path below res/ (letter case does not matter in packages)")->required();
    };
    CLI::App* findVerb = verb->add_subcommand("find", "Print the package holding PATH, or the folder's index");
    pathOption(findVerb);
    CLI::App* lsVerb = verb->add_subcommand("ls", "List the packaged files in the folder PATH");
    pathOption(lsVerb);
    lsVerb->add_flag("-r,--recursive", options->recursive, "Also list the files in sub-folders");
    CLI::App* catVerb = verb->add_subcommand("cat", "Write the content of PATH to standard output");
    pathOption(catVerb);
    CLI::App* extractVerb = verb->add_subcommand("extract", "Write the content of PATH to the file OUT");
    pathOption(extractVerb);
    extractVerb->add_option("OUT", options->out, "The file to write (its folders are created)")->required();

    return [options, findVerb, lsVerb, catVerb] {
        if (findVerb->parsed()) {
            return find(*options);
        }
        if (lsVerb->parsed()) {
            return list(*options);
        }
        if (catVerb->parsed()) {
            return cat(*options);
        }
        return extract(*options);
    };
}

}  // namespace

VARN_VERB(pkg, setupPkg);
