// varn pkg find|ls|cat|extract: looks into the game installation's package archives; create|add: writes them.
#include "Size.hpp"
#include "Verb.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/package/PackageWriter.hpp"
#include "varn/package/Packages.hpp"

#include <fmt/format.h>
#include <cstdio>

namespace {

struct PkgOptions {
    std::string game;
    std::string cache;
    std::string path;
    std::string out;
    std::uint64_t maxEntrySize = varn::defaultMaxEntrySize;
    bool rebuildCache = false;
    bool recursive = false;
    bool nulSeparated = false;
    std::string package;
    std::vector<std::string> paths;
    std::string base = ".";
    bool keepCase = false;
};

// The installation as the tool sees it: its folder made absolute and canonical, and a cache rebuilt when a
// package or the package folder changed after it.
varn::Packages open(const PkgOptions& options) {
    varn::PackageOptions settings;
    settings.cacheFolder = options.cache;
    settings.maxEntrySize = options.maxEntrySize;
    settings.rebuildCache = options.rebuildCache;
    settings.rebuildStaleCache = true;
    return varn::Packages(options.game, settings);
}

bool writeOut(varn::ByteView bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

int flushOut() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0
                                                            : varn::tool::report("", "cannot write to standard output");
}

int find(const PkgOptions& options) {
    varn::Packages packages = open(options);
    std::optional<varn::IndexNode> found = packages.reader().findFile(options.path);
    if (!found) {
        return varn::tool::report(varn::escapeControls(options.path), "not in the package index");
    }
    fmt::print("{}\n", found->toJson());
    return 0;
}

int list(const PkgOptions& options) {
    varn::Packages packages = open(options);
    // Lines go out as the walk finds them: a listing can be far larger than the index it comes from.
    std::string lines;
    for (const std::string& path : packages.reader().walk(options.path, options.recursive)) {
        if (options.nulSeparated) {
            lines += path;
            lines += '\0';
        } else {
            lines += varn::escapeControls(path);
            lines += '\n';
        }
        if (lines.size() >= (std::size_t{1} << 16)) {
            std::fwrite(lines.data(), 1, lines.size(), stdout);
            lines.clear();
        }
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return flushOut();
}

int cat(const PkgOptions& options) {
    varn::Packages packages = open(options);
    bool written = true;
    packages.copy(options.path, [&](varn::ByteView piece) { written = writeOut(piece) && written; });
    return written ? flushOut() : varn::tool::report("", "cannot write to standard output");
}

int extract(const PkgOptions& options) {
    varn::Packages packages = open(options);
    packages.extract(options.path, options.out);
    return 0;
}

// What the package writer leaves out goes to standard error, beside the tool's other reports.
class StderrWarnings : public varn::Diagnostics {
public:
    void warning(std::string_view message, std::string_view file, std::optional<std::uint64_t>) override {
        varn::tool::report(varn::escapeControls(file), std::string(message));
    }
};

int create(const PkgOptions& options) {
    StderrWarnings warnings;
    varn::createPackage(options.path, options.out, {.lowerCase = !options.keepCase, .diagnostics = &warnings});
    return 0;
}

int add(const PkgOptions& options) {
    StderrWarnings warnings;
    std::vector<std::filesystem::path> paths(options.paths.begin(), options.paths.end());
    varn::addToPackage(options.package, paths, options.base,
                       {.lowerCase = !options.keepCase, .diagnostics = &warnings});
    return 0;
}

std::function<int()> setupPkg(CLI::App& tool) {
    auto options = std::make_shared<PkgOptions>();
    CLI::App* verb = tool.add_subcommand("pkg", "Find, list, print and extract files in the game's packages");
    verb->add_option("--game", options->game,
                     "The game installation's root folder (holding res/packages/); needed by find, ls, cat, extract");
    verb->add_option("--cache", options->cache,
                     "Folder of the index cache (index.cache), reused on later runs and rebuilt when a package "
                     "or res/packages/ is newer");
    verb->add_flag("--rebuild-cache", options->rebuildCache, "Build the index from the packages and rewrite the cache");
    varn::tool::addMaxEntrySize(verb, options->maxEntrySize);
    verb->require_subcommand(1);

    auto pathOption = [&](CLI::App* sub) {
        sub->add_option("PATH", options->path, "Path below res/ (letter case does not matter in packages)")->required();
    };
    CLI::App* findVerb = verb->add_subcommand("find", "Print the package holding PATH, or the folder's index");
    pathOption(findVerb);
    CLI::App* lsVerb = verb->add_subcommand("ls", "List the packaged files in the folder PATH");
    pathOption(lsVerb);
    lsVerb->add_flag("-r,--recursive", options->recursive, "Also list the files in sub-folders");
    lsVerb->add_flag("-0,--null", options->nulSeparated,
                     "End each name with a NUL byte and print it raw (control characters are escaped otherwise)");
    CLI::App* catVerb = verb->add_subcommand("cat", "Write the content of PATH to standard output");
    pathOption(catVerb);
    CLI::App* extractVerb = verb->add_subcommand("extract", "Write the content of PATH to the file OUT");
    pathOption(extractVerb);
    extractVerb->add_option("OUT", options->out, "The file to write (its folders are created)")->required();

    CLI::App* createVerb = verb->add_subcommand("create", "Write the files below the folder DIR into a new package");
    createVerb->add_option("DIR", options->path, "The folder whose files go in (entry names relative to it)")
        ->required();
    createVerb->add_option("-o,--out", options->out, "The package to write (NAME.pkg)")->required();
    CLI::App* addVerb = verb->add_subcommand("add", "Add files (or every file below folders) to a package");
    addVerb->add_option("PACKAGE", options->package, "The package (made when missing)")->required();
    addVerb->add_option("PATH", options->paths, "Files or folders to add")->required();
    addVerb->add_option("-C,--base", options->base, "Entry names are the paths relative to this folder (default: .)");
    for (CLI::App* sub : {createVerb, addVerb}) {
        sub->add_flag("--keep-case", options->keepCase,
                      "Keep the letter case of the names (the index looks them up in lower case)");
    }

    return [options, findVerb, lsVerb, catVerb, createVerb, addVerb] {
        if (createVerb->parsed()) {
            return create(*options);
        }
        if (addVerb->parsed()) {
            return add(*options);
        }
        if (options->game.empty()) {
            varn::tool::report("", "--game DIR is needed to look into an installation");
            return 2;
        }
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
