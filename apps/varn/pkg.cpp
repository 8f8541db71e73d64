// varn pkg find|ls|cat|extract: looks into the game installation's package archives; create|add: writes them.
#include "Size.hpp"
#include "Verb.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/Platform.hpp"
#include "varn/package/PackageForms.hpp"
#include "varn/package/PackageWriter.hpp"
#include "varn/package/Packages.hpp"
#include "varn/package/ResourcePath.hpp"

#include <fmt/format.h>
#include <cstdio>
#include <memory>

namespace {

// One set of values serves all sub-verbs, so a field's meaning depends on the verb: path is PATH
// for find, ls, cat and extract but DIR for create, and out is extract's OUT or create's -o. CLI11
// fills the fields while it parses, after setupPkg has returned, so the object has to outlive that
// function.
struct PkgOptions {
    std::string game;
    std::string cache;
    std::string path;
    std::string out;
    std::uint64_t maxEntrySize = varn::defaultMaxEntrySize;
    bool rebuildCache = false;
    bool recursive = false;
    bool nulSeparated = false;
    bool verbose = false;
    std::string package;
    std::vector<std::string> paths;
    std::string base = ".";
    bool keepCase = false;
};

// The installation; a package it cannot read is a warning, and its files are missing.
std::unique_ptr<varn::Packages> open(const PkgOptions& options) {
    varn::PackageOptions settings;
    settings.cacheFolder = varn::platform::pathFromUtf8(options.cache);
    settings.maxEntrySize = options.maxEntrySize;
    settings.rebuildCache = options.rebuildCache;
    settings.trace = options.verbose;
    settings.diagnostics = &varn::tool::diagnostics();
    auto packages = std::make_unique<varn::Packages>(varn::platform::pathFromUtf8(options.game), settings);
    for (const varn::PackageProblem& problem : packages->problems()) {
        varn::tool::diagnostics().warning(problem.message.starts_with(problem.file)
                                              ? problem.message
                                              : problem.file + ": " + problem.message);
    }
    return packages;
}

// A short count from fwrite means the write failed. An empty view succeeds, as 0 bytes written
// equals its size of 0.
bool writeOut(varn::ByteView bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

// fflush shows a failure of the bytes still buffered; ferror shows one from an earlier fwrite
// whose result was not looked at, as in list(). Both are needed before the exit code may be 0.
int flushOut() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0
                                                            : varn::tool::report("", "cannot write to standard output");
}

int find(const PkgOptions& options) {
    std::unique_ptr<varn::Packages> opened = open(options);
    const varn::Packages& packages = *opened;
    // A loose file stands before every package: it is what cat serves.
    std::optional<varn::PackageFile> loose = packages.find(options.path);
    if (loose && loose->isLoose()) {
        varn::JsonWriter json;
        json.value(loose->loose);
        fmt::print("{}\n", json.take());
        return 0;
    }
    std::optional<std::string> path = varn::resourcePath(options.path);
    std::optional<varn::IndexNode> found = path ? opened->reader().findFile(*path) : std::nullopt;
    if (found) {
        fmt::print("{}\n", found->toJson());
        return 0;
    }
    return varn::tool::report(varn::escapeControls(options.path), "not in the installation");
}

int list(const PkgOptions& options) {
    std::unique_ptr<varn::Packages> opened = open(options);
    const varn::Packages& packages = *opened;
    // Lines go out as the walk finds them: a listing can be far larger than the index it comes from.
    std::string lines;
    auto add = [&](std::string_view path, std::string_view end) {
        if (options.nulSeparated) {
            lines += path;
            lines += end;
            lines += '\0';
        } else {
            lines += varn::escapeControls(path);
            lines += end;
            lines += '\n';
        }
        if (lines.size() >= (std::size_t{1} << 16)) {
            std::fwrite(lines.data(), 1, lines.size(), stdout);
            lines.clear();
        }
    };
    std::optional<varn::PackageFile> file = options.recursive ? std::nullopt : packages.find(options.path);
    if (!options.recursive && !file) {
        std::optional<std::string> folder = varn::resourcePath(options.path);
        for (const std::string& name : packages.folders(options.path)) {
            add(folder && !folder->empty() ? *folder + "/" + name : name, "/");
        }
    }
    // A file is listed as itself, as ls lists a file.
    packages.walk(
        options.path, [&](const varn::PackageFile& each) { add(each.path, {}); }, options.recursive || file);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return flushOut();
}

// Streams the file piece by piece instead of holding it in memory as a whole.
int cat(const PkgOptions& options) {
    std::unique_ptr<varn::Packages> opened = open(options);
    const varn::Packages& packages = *opened;
    bool written = true;
    // writeOut stands left of && so that it runs for a later piece even after a failure; once
    // false, written stays false.
    packages.copy(options.path, [&](varn::ByteView piece) { written = writeOut(piece) && written; });
    return written ? flushOut() : varn::tool::report("", "cannot write to standard output");
}

int extract(const PkgOptions& options) {
    std::unique_ptr<varn::Packages> opened = open(options);
    const varn::Packages& packages = *opened;
    packages.extract(options.path, varn::platform::pathFromUtf8(options.out));
    return 0;
}


int create(const PkgOptions& options) {
    varn::createPackage(varn::platform::pathFromUtf8(options.path), varn::platform::pathFromUtf8(options.out),
                        {.lowerCase = !options.keepCase, .diagnostics = &varn::tool::diagnostics()});
    return 0;
}

int add(const PkgOptions& options) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& path : options.paths) {
        paths.push_back(varn::platform::pathFromUtf8(path));
    }
    varn::addToPackage(varn::platform::pathFromUtf8(options.package), paths, varn::platform::pathFromUtf8(options.base),
                       {.lowerCase = !options.keepCase, .diagnostics = &varn::tool::diagnostics()});
    return 0;
}

// Binds the options to the fields of one shared PkgOptions and returns the function that runs
// after parsing. That function holds a share of the options, which keeps the bound fields alive;
// the sub-command pointers belong to tool, which must live as long.
std::function<int()> setupPkg(CLI::App& tool) {
    auto options = std::make_shared<PkgOptions>();
    CLI::App* verb = tool.add_subcommand("pkg", "Find, list, print and extract files in the game's packages");
    verb->add_option("--game", options->game,
                     "The game installation's root folder (holding res/packages/); needed by find, ls, cat, extract");
    verb->add_option("--cache", options->cache,
                     "Folder of the index cache (index.cache), reused on later runs and rebuilt when a package "
                     "or res/packages/ is newer");
    verb->add_flag("--rebuild-cache", options->rebuildCache, "Build the index from the packages and rewrite the cache");
    verb->add_flag("-v,--verbose", options->verbose, "Say on standard error why a cache is rebuilt");
    varn::tool::addMaxEntrySize(verb, options->maxEntrySize);
    // Exactly one sub-verb has to be given. The function returned below relies on this when it
    // takes extract as the case left over.
    verb->require_subcommand(1);
    // The options of pkg may also follow its sub-verb ("pkg ls --game G x").
    verb->fallthrough();

    // Adds the same positional PATH, bound to the same field, to several sub-verbs. Only ls makes
    // it optional; the field then stays empty and stands for res/ itself.
    auto pathOption = [&](CLI::App* sub, bool required = true) {
        CLI::Option* path = sub->add_option(
            "PATH", options->path, "Path below res/, with or without \"res/\" (letter case does not matter in packages)");
        if (required) {
            path->required();
        }
    };
    CLI::App* findVerb = verb->add_subcommand("find", "Print the package holding PATH, or the folder's index");
    pathOption(findVerb);
    CLI::App* lsVerb = verb->add_subcommand(
        "ls", "List the files (packaged and loose) in the folder PATH (default: res/), its sub-folders ending in /");
    pathOption(lsVerb, false);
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
    // The flag is the negative of the writers' setting: without it lowerCase is true, so the names
    // match the lower-case lookups of the index.
    for (CLI::App* sub : {createVerb, addVerb}) {
        sub->add_flag("--keep-case", options->keepCase,
                      "Keep the letter case of the names (the index looks them up in lower case)");
    }

    // create and add are tested before the check of --game because they do not look into an
    // installation. The other verbs all pass that check first.
    return [options, findVerb, lsVerb, catVerb, createVerb, addVerb] {
        if (createVerb->parsed()) {
            return create(*options);
        }
        if (addVerb->parsed()) {
            return add(*options);
        }
        // --game cannot be marked as required in CLI11, as create and add share the options of
        // pkg. The result of report() is dropped in favour of exit code 2.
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
