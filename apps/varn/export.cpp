// varn export --game DIR [-o OUT] [PATH...]: every model of a game installation (packaged or loose, below the
// given folders of res/) to OUT/<its folder>/<stem>.<ext>, with the textures its materials name copied once to
// OUT/<their path> and referenced relative to each output. Models run in parallel, each on its own; a failure is
// one line and the run goes on; outputs appear whole or not at all, so a killed run is finished by running again.
// Paths that come from the installation are data: nothing is read outside it or written outside OUT.
#include "Verb.hpp"

#include "ModelOutput.hpp"
#include "Progress.hpp"
#include "Size.hpp"
#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/Platform.hpp"
#include "varn/export/Export.hpp"
#include "varn/package/Packages.hpp"
#include "varn/varn.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace varn::tool {

namespace {

namespace fs = std::filesystem;

// The command line as given.
struct Arguments {
    std::string game;
    std::string cache;
    std::string out = ".";
    std::vector<std::string> paths;
    std::string format = "obj";
    std::string scale;
    std::string up;
    bool noNormals = false;
    bool noUv = false;
    bool noMaterial = false;
    ModelOptions writer;
    bool textureBaseGiven = false;
    unsigned jobs = std::max(1U, std::thread::hardware_concurrency());
    std::string shard;
    bool force = false;
    bool list = false;
    bool quiet = false;
    bool failFast = false;
    bool verbose = false;
    std::string report;
    std::string texturesName;
    std::uint64_t maxEntrySize = defaultMaxEntrySize;
    bool keepDegenerateFaces = false;
    std::uint64_t memoryLimit = MemoryBudget::halfTheMemory();
    bool maps = false;
    bool trees = false;
};

// "K/N" with 1 <= K <= N.
std::optional<std::pair<std::size_t, std::size_t>> parseShard(std::string_view text) {
    // For "2/4" the first from_chars stops at the slash with k = 2 and the second must use up the
    // rest with n = 4. Empty text fails at the first number; run takes that case as no shard asked
    // for.
    std::size_t k = 0;
    std::size_t n = 0;
    auto [slash, e1] = std::from_chars(text.data(), text.data() + text.size(), k);
    if (e1 != std::errc() || slash == text.data() + text.size() || *slash != '/') {
        return std::nullopt;
    }
    auto [end, e2] = std::from_chars(slash + 1, text.data() + text.size(), n);
    // Refuses trailing text ("2/4x"), "0/4" and "5/4". Since k is at least 1, k > n also refuses n
    // = 0, which run later divides by.
    if (e2 != std::errc() || end != text.data() + text.size() || k < 1 || k > n) {
        return std::nullopt;
    }
    return std::pair(k, n);
}

// The export's events on standard error: the progress bar, "Warning: FILE: message" (unless quiet) and
// "varn: FILE: message"; the listed models on standard output.
class Printed final : public ExportEvents {
public:
    explicit Printed(bool quiet) : quiet_(quiet) {}
    void started(std::size_t jobs) override { progress_.emplace(jobs, quiet_); }
    void stepped() override { progress_->step(); }
    void warning(std::string_view file, std::string_view message) override {
        if (!quiet_) {
            progress_->line(fmt::format("Warning: {}: {}", escapeControls(file), message));
        }
    }
    void failed(std::string_view file, std::string_view message) override {
        progress_->line(fmt::format("varn: {}: {}", escapeControls(file), message));
    }
    void listed(std::string_view path) override { lines_ += escapeControls(path) + "\n"; }
    void finish() {
        if (progress_) {
            progress_->finish();
        }
        std::fwrite(lines_.data(), 1, lines_.size(), stdout);
    }

private:
    bool quiet_;
    std::optional<Progress> progress_;
    std::string lines_;
};

std::string reportLine(const ExportItem& item) {
    JsonWriter json;
    json.beginObject();
    json.key("path").value(item.path);
    json.key("status").value(exportStatusName(item.status));
    json.key("message").value(item.message);
    json.key("vertices").value(item.vertices);
    json.key("triangles").value(item.triangles);
    json.key("milliseconds").value(item.milliseconds);
    json.key("objects").beginArray();
    for (const std::string& object : item.objects) {
        json.value(object);
    }
    json.endArray();
    json.endObject();
    return json.take() + "\n";
}

int run(Arguments& o) {
    ExportOptions options;
    std::optional<ModelFormat> format;
    bool ok = takeModelTexts(o.format, o.up, o.scale, format, o.writer.writer);
    if (auto parsed = parseShard(o.shard)) {
        options.shard = *parsed;
    } else if (!o.shard.empty()) {
        ok = false;
        report("", fmt::format("--shard wants K/N with 1 <= K <= N, not '{}'", o.shard));
    }
    std::optional<TextureFormat> textures;
    if (o.texturesName == "dds" || o.texturesName == "png" || o.texturesName == "both") {
        textures = textureFormatNamed(o.texturesName, TextureFormat::dds);
    } else if (!o.texturesName.empty()) {
        ok = false;
        report("", fmt::format("--textures wants png, dds or both, not '{}'", o.texturesName));
    }
    if (o.jobs == 0) {
        ok = false;
        report("", "-j wants at least 1");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::pathFromUtf8(o.game) / "res", ec)) {
        ok = false;
        report(o.game, "not a game installation (no res/ folder)");
    }
    for (const std::string& path : o.paths) {
        if (std::optional<std::string> folder = exportPath(path)) {
            options.paths.push_back(std::move(*folder));
        } else {
            ok = false;
            report(path, "not a path below res/");
        }
    }
    if (!ok) {
        return 2;
    }
    options.format = *format;
    chooseExportTextures(options, textures);
    options.model = o.writer;
    options.model.writer.normals = !o.noNormals;
    options.model.writer.uv = !o.noUv;
    options.model.writer.material = !o.noMaterial;
    if (o.textureBaseGiven) {
        options.textureBase = o.writer.writer.textures.base;
    }
    options.cleanFaces = !o.keepDegenerateFaces;
    options.jobs = o.jobs;
    options.force = o.force;
    options.failFast = o.failFast;
    options.list = o.list;
    options.maps = o.maps;
    options.trees = o.trees;
    options.memoryLimit = o.memoryLimit;
    options.memoryLimitName = "--memory-limit";
    options.objects = !o.report.empty();

    PackageOptions settings;
    settings.cacheFolder = platform::pathFromUtf8(o.cache);
    settings.maxEntrySize = o.maxEntrySize;
    settings.trace = o.verbose;
    settings.diagnostics = &diagnostics();
    Packages files(platform::pathFromUtf8(o.game), settings);
    std::size_t broken = 0;
    for (const PackageProblem& problem : files.problems()) {
        ++broken;
        std::string text = escapeControls(problem.message);
        report(text.starts_with(problem.file) ? "" : escapeControls(problem.file), text);
    }

    Printed events(o.quiet);
    ExportReport done;
    try {
        done = exportInstallation(files, platform::pathFromUtf8(o.out), options, events);
    } catch (const Error& e) {
        events.finish();
        return report(e.file(), e.whatWithoutFile()) + 1;
    }
    events.finish();
    if (o.list) {
        return broken == 0 ? 0 : 1;
    }

    std::size_t failed = done.failed + broken;
    if (!o.report.empty()) {
        std::string lines;
        for (const ExportItem& item : done.models) {
            if (item.status != ExportStatus::pending) {
                lines += reportLine(item);
            }
        }
        try {
            writeFileAtomic(outputArgument(o.report), lines);
        } catch (const std::exception& e) {
            report(o.report, e.what());
            ++failed;
        }
    }
    std::string emptyCount = done.empty > 0 ? fmt::format("{} empty, ", done.empty) : std::string();
    std::printf("%zu converted, %s%zu failed, %zu up to date, %zu textures\n", done.converted, emptyCount.c_str(),
                failed, done.upToDate, done.textures);
    return failed == 0 ? 0 : 1;
}

std::function<int()> setup(CLI::App& tool) {
    auto o = std::make_shared<Arguments>();
    CLI::App* sub = tool.add_subcommand(
        "export", "Convert every model of a game installation (below the PATHs of res/) with its textures");
    sub->add_option("--game", o->game, "The game installation's root folder (holding res/)")->required();
    sub->add_option("--cache", o->cache,
                    "Folder of the package index cache (index.cache), reused on later runs while it is this "
                    "installation's and newer than its packages");
    sub->add_option("-o,--out", o->out, "Output folder; it mirrors res/ (default: the current folder)");
    sub->add_option("PATH", o->paths, "Folders or files below res/, with or without \"res/\" (default: all of res/)");
    sub->add_option("--format", o->format, "Output format: obj, dae, gltf, glb")->capture_default_str();
    sub->add_flag("--compress", o->writer.writer.compress, "Compress each output file into one zlib stream");
    sub->add_flag("--no-normals", o->noNormals, "Leave out the normals");
    sub->add_flag("--no-uv", o->noUv, "Leave out the texture coordinates");
    sub->add_flag("--no-material", o->noMaterial, "Leave out the materials (and copy no textures)");
    sub->add_option("--scale", o->scale, "Per-axis factors for positions and normals, X,Y,Z");
    sub->add_option("--up", o->up, UP_HELP);
    sub->add_option("--texture-base", o->writer.writer.textures.base,
                    "Refer to textures as this prefix and their path below res/ (default: relative to each output)")
        ->each([o](const std::string&) { o->textureBaseGiven = true; });
    sub->add_flag("--clean-faces", o->writer.writer.cleanFaces,
                  "Drop triangles that repeat a vertex or point outside their group (the default of export)");
    sub->add_flag("--keep-degenerate-faces", o->keepDegenerateFaces,
                  "Keep triangles that repeat a vertex (some importers crash on them); outside ones still fail");
    sub->add_option(
        "--textures", o->texturesName,
        "Textures as they are (dds), converted (png) or both; outputs refer to the PNG (default: png for glTF and "
        "GLB, else dds)");
    sub->add_flag("--embed-textures", o->writer.embedTextures, "glTF and GLB: put the PNG textures into the buffer");
    sub->add_flag("--optimize", o->writer.optimize,
                  "glTF and GLB: reorder, quantize and compress the meshes (KHR_mesh_quantization, "
                  "EXT_meshopt_compression)");
    sub->add_flag("--maps", o->maps,
                  "Also every space (a .bin file holding one, as spaces/NAME/space.bin) as a glTF scene, "
                  "OUT/spaces/NAME.glb");
    sub->add_flag("--trees", o->trees, "Also every compiled tree (.ctree) as glTF, OUT/<its path>.glb");
    addMaxEntrySize(sub, o->maxEntrySize);
    addSizeOption(sub, "--memory-limit", o->memoryLimit,
                  "The most memory the models and textures being converted may take at once (K, M, G suffixes; "
                  "default: half the machine's memory); work that needs more alone fails");
    sub->add_option("-j,--jobs", o->jobs, "Models converted at once (default: the number of cores)");
    sub->add_flag("--force", o->force, "Convert models whose outputs are up to date too");
    sub->add_flag("--list", o->list, "Print the models that would be converted, one path below res/ a line");
    sub->add_option("--shard", o->shard, "Take only the K-th of N even shares of the models (K/N, from 1/N)");
    sub->add_flag("-q,--quiet", o->quiet, "No progress and no warnings; failures and the summary only");
    sub->add_flag("--fail-fast", o->failFast, "Stop at the first model that fails");
    sub->add_flag("-v,--verbose", o->verbose, "Say on standard error why the index cache is rebuilt");
    sub->add_option("--report", o->report, "Write one JSON line per model to FILE");
    return [o] { return run(*o); };
}

}  // namespace

// The macro only turns the name into text and pastes it into an identifier, so a C++ keyword such
// as export can be used here.
VARN_VERB(export, setup);

}  // namespace varn::tool
