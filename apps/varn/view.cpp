// varn view --game DIR | FILE...: a local, read-only web page that browses an installation (or the files named)
// with a 3D view of its models and maps, its textures and its XML.
#include "Size.hpp"
#include "Verb.hpp"
#include "view/ViewServer.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/Platform.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

struct ViewOptions {
    std::string game;
    std::vector<std::string> files;
    std::string cache;
    std::string address = "127.0.0.1";
    int port = 0;
    bool open = false;
    std::uint64_t maxEntrySize = varn::defaultMaxEntrySize;
    std::uint64_t memoryLimit = varn::MemoryBudget::quarterTheMemory();
};

// Starts the desktop's browser on url, without a shell and without waiting for it.
void openBrowser(const std::string& url) {
    if (!varn::platform::openUrl(url)) {
        fmt::print(stderr, "varn: cannot start the browser; open the address above yourself\n");
    }
}

std::function<int()> setupView(CLI::App& tool) {
    auto options = std::make_shared<ViewOptions>();
    CLI::App* verb = tool.add_subcommand("view", "Browse an installation's (or the named files') models, maps, "
                                                 "textures and XML in a local web page");
    verb->add_option("FILE", options->files, "Models, spaces, trees, DDS textures or XML files to show");
    CLI::Option* game = verb->add_option("--game", options->game, "The game's installation folder (with res/)");
    verb->add_option("--cache", options->cache, "Folder of the package index cache");
    verb->add_option("--port", options->port, "The port (default: any free one)")->check(CLI::Range(0, 65535));
    verb->add_option("--listen", options->address,
                     "The address to listen on (default 127.0.0.1; others let other machines read the files)");
    verb->add_flag("--open", options->open, "Open the page in the desktop's browser");
    varn::tool::addMaxEntrySize(verb, options->maxEntrySize);
    varn::tool::addSizeOption(verb, "--memory-limit", options->memoryLimit,
                              "The most memory the conversions running at once and the cache of results may take "
                              "(K, M, G suffixes; default: a quarter of the machine's memory); a request that needs "
                              "more is answered 503");
    game->excludes(verb->get_option("FILE"));
    return [options] {
        if (options->game.empty() && options->files.empty()) {
            return varn::tool::report("", "name an installation with --game DIR, or the files to show");
        }
        std::unique_ptr<varn::view::ViewFiles> files;
        if (!options->game.empty()) {
            varn::PackageOptions settings;
            settings.cacheFolder = varn::platform::pathFromUtf8(options->cache);
            settings.maxEntrySize = options->maxEntrySize;
            settings.diagnostics = &varn::tool::diagnostics();
            files = varn::view::installationFiles(varn::platform::pathFromUtf8(options->game), settings);
            for (const std::string& problem : files->problems()) {
                varn::tool::diagnostics().warning(problem);
            }
        } else {
            std::vector<std::filesystem::path> named;
            for (const std::string& file : options->files) {
                named.push_back(varn::platform::pathFromUtf8(file));
            }
            files = varn::view::commandLineFiles(named);
        }
        varn::view::ServerOptions settings;
        settings.address = options->address;
        settings.port = options->port;
        settings.memoryLimit = options->memoryLimit;
        settings.webFolder = varn::view::defaultWebFolder();
        settings.threeFolder = varn::view::defaultThreeFolder();
        varn::view::ViewServer server(*files, settings);
        server.bind();
        std::string url = server.url();
        fmt::print("varn view: {}\n{}\n", files->title(), url);
        if (!std::filesystem::exists(settings.threeFolder / "build" / "three.module.js")) {
            fmt::print(
                "varn view: three.js is missing from {} (scripts/install-deps installs it); the page shows "
                "no 3D view\n",
                varn::platform::utf8(settings.threeFolder));
        }
        std::fflush(stdout);
        if (options->open) {
            openBrowser(url);
        }
        server.run();
        return 0;
    };
}

}  // namespace

VARN_VERB(view, setupView);
