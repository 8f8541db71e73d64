// varn export --game DIR [-o OUT] [PATH...]: every model of a game installation (packaged or loose, below the
// given folders of res/) to OUT/<its folder>/<stem>.<ext>, with the textures its materials name copied once to
// OUT/<their path> and referenced relative to each output. Models run in parallel, each on its own; a failure is
// one line and the run goes on; outputs appear whole or not at all, so a killed run is finished by running again.
// Paths that come from the installation are data: nothing is read outside it or written outside OUT.
#include "Verb.hpp"

#include "ExportScenes.hpp"
#include "ModelOutput.hpp"
#include "Progress.hpp"
#include "Size.hpp"
#include "TextureCopies.hpp"
#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/model/FaceCleaning.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/package/Packages.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/varn.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace varn::tool {

namespace {

namespace fs = std::filesystem;

struct ExportOptions {
    std::string game;
    std::string cache;
    std::string out = ".";
    std::vector<std::string> paths;
    std::string format = "obj";
    std::string scale;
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
    TextureFormat textures = TextureFormat::dds;
    bool maps = false;
    bool trees = false;
};

// One model: its primitives file (primitives) and visual, paths below res/ as listed; OUT/<stem><ext> is the
// output.
using Model = ModelPair;

enum class Status { pending, converted, failed, upToDate };

struct Result {
    Status status = Status::pending;
    std::string message;
    std::optional<std::uint64_t> vertices;
    std::optional<std::uint64_t> triangles;
    std::int64_t milliseconds = 0;
};

// An error's text for the line "varn: res/MODEL: message": the model's own file name is not said twice.
std::string messageOf(const std::exception& e, const std::string& file) {
    const auto* error = dynamic_cast<const Error*>(&e);
    std::string_view text = e.what();
    if (error != nullptr && error->file() == file && text.starts_with(file + ": ")) {
        text.remove_prefix(file.size() + 2);
    }
    return escapeControls(text);
}

// "K/N" with 1 <= K <= N.
std::optional<std::pair<std::size_t, std::size_t>> parseShard(std::string_view text) {
    std::size_t k = 0;
    std::size_t n = 0;
    auto [slash, e1] = std::from_chars(text.data(), text.data() + text.size(), k);
    if (e1 != std::errc() || slash == text.data() + text.size() || *slash != '/') {
        return std::nullopt;
    }
    auto [end, e2] = std::from_chars(slash + 1, text.data() + text.size(), n);
    if (e2 != std::errc() || end != text.data() + text.size() || k < 1 || k > n) {
        return std::nullopt;
    }
    return std::pair(k, n);
}

// Every model of the installation by stem, sorted.
std::vector<Model> findModels(const Packages& files) {
    std::vector<std::string> paths;
    files.walk("", [&](const PackageFile& file) { paths.push_back(file.path); });
    return pairModels(paths);
}

bool below(const std::string& listed, std::string_view folder) {
    std::string path = asciiLower(listed);
    return folder.empty() || path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// True when the model is below one of the folders (or files), or no folder is given.
bool selected(const Model& model, const std::vector<std::string>& folders) {
    return folders.empty() || std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
               return below(model.primitives, folder) ||
                      (!model.shadowed.empty() && below(model.shadowed, folder));
           });
}

// Every output of the model exists and is newer than the packages or loose files that hold its two inputs.
bool isUpToDate(const Model& model, const Packages& files, ModelFormat format, const ExportOptions& o) {
    std::optional<PackageFile> source = files.find(model.primitives);
    std::optional<PackageFile> visual = files.find(model.visual);
    if (!source || !visual) {
        return false;
    }
    std::int64_t newest = std::max(source->mtime, visual->mtime);
    fs::path out = fs::path(o.out) / (model.stem + std::string(modelFormatExtension(format)));
    std::vector<fs::path> outputs = modelOutputFiles(out, format, o.writer);
    if (format == ModelFormat::gltf) {
        outputs.pop_back();  // a model without geometry has no buffer
    }
    return std::all_of(outputs.begin(), outputs.end(),
                       [&](const fs::path& file) { return TextureCopies::newer(file, newest); });
}

// The sink that hands the model reader's warnings to a model's notes.
template <typename Note>
class Notes final : public Diagnostics {
public:
    explicit Notes(const Note& note) : note_(note) {}
    void warning(std::string_view message, std::string_view file, std::optional<std::uint64_t> offset) override {
        std::string where = file.empty() ? std::string() : escapeControls(file) + ": ";
        where += offset ? fmt::format("offset 0x{:X}: ", *offset) : std::string();
        note_(where + escapeControls(message));
    }
    void trace(std::string_view) override {}
    void dump(const fs::path&, std::string_view) override {}
    void flush() override {}

private:
    const Note& note_;
};

class Export {
public:
    Export(const ExportOptions& options, ModelFormat format, const Packages& files, Progress& progress)
        : options_(options),
          format_(format),
          files_(files),
          progress_(progress),
          textures_(files, options.out, options.textures, options.force) {}

    Result convert(const Model& model) {
        auto start = std::chrono::steady_clock::now();
        Result result;
        std::string name = displayResourcePath(model.primitives);
        try {
            // Warnings, the reader's too, also go to the report, as the model's message.
            auto note = [&](const std::string& message) {
                warn(name, message);
                result.message += result.message.empty() ? message : "; " + message;
            };
            Notes notes(note);
            // The model stays a view into its primitives bytes, as in every program.
            Bytes primitives = files_.read(model.primitives);
            ModelView view;
            {
                Bytes visual = files_.read(model.visual);
                view = readModelView(Source{primitives, name}, Source{visual, displayResourcePath(model.visual)},
                                     ModelReadOptions{false, &notes});
            }
            if (options_.writer.writer.cleanFaces) {
                if (std::size_t dropped = cleanFaces(view)) {
                    note(fmt::format("dropped {} degenerate or out-of-range faces", dropped));
                }
            }
            if (options_.writer.writer.material) {
                bringTextures(view, note);
            }
            ModelOptions writer = options_.writer;
            writer.writer.cleanFaces = false;
            fs::path folder = fs::path(model.stem).parent_path();
            writer.writer.textureCallback = [this, folder](const std::string& texture, const std::string&) {
                if (options_.textureBaseGiven) {
                    return options_.writer.writer.textureBase + textures_.outputPath(texture);
                }
                fs::path target = textures_.outputPath(texture);
                return target.lexically_relative(folder.empty() ? fs::path(".") : folder).generic_string();
            };
            fs::path out = fs::path(options_.out) / (model.stem + std::string(modelFormatExtension(format_)));
            fs::create_directories(out.parent_path());
            writeModel(view, out, format_, writer);

            result.status = Status::converted;
            ModelCounts counts = countModel(view);
            result.vertices = counts.vertices;
            result.triangles = counts.triangles;
        } catch (const std::exception& e) {
            result = Result{Status::failed, messageOf(e, name), std::nullopt, std::nullopt, 0};
            progress_.line(fmt::format("varn: {}: {}", escapeControls(name), result.message));
        }
        result.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return result;
    }

    std::size_t texturesCopied() const { return textures_.copied(); }
    TextureCopies& textures() { return textures_; }

    void warn(const std::string& file, const std::string& message) {
        if (!options_.quiet) {
            progress_.line(fmt::format("Warning: {}: {}", escapeControls(file), message));
        }
    }

private:
    // Puts every texture path of the model's materials below res/ (or drops one that would leave it) and copies
    // the textures into OUT.
    template <typename Note>
    void bringTextures(ModelView& model, const Note& note) {
        for (RenderSetView& set : model.renderSets) {
            for (GroupView& group : set.groups) {
                for (const TextureSlot& slot : textureSlots) {
                    std::optional<std::string>* map = &(group.material.*slot.path);
                    if (!*map || (*map)->empty()) {
                        continue;
                    }
                    std::optional<std::string> path = textureResourcePath(**map);
                    if (!path) {
                        note(fmt::format("texture path '{}' leaves res/; left out", escapeControls(**map)));
                        map->reset();
                        continue;
                    }
                    if (std::optional<std::string> problem = textures_.bring(*path)) {
                        note(*problem);
                    }
                    **map = std::move(*path);
                }
            }
        }
    }

    const ExportOptions& options_;
    ModelFormat format_;
    const Packages& files_;
    Progress& progress_;
    TextureCopies textures_;
};

std::string reportLine(const Model& model, const Result& result) {
    static constexpr const char* STATUS[] = {"pending", "converted", "failed", "up to date"};
    JsonWriter json;
    json.beginObject();
    json.key("path").value(model.primitives);
    json.key("status").value(STATUS[static_cast<int>(result.status)]);
    json.key("message").value(result.message);
    json.key("vertices").value(result.vertices);
    json.key("triangles").value(result.triangles);
    json.key("milliseconds").value(result.milliseconds);
    json.endObject();
    return json.take() + "\n";
}

int run(ExportOptions& o) {
    bool ok = true;
    std::optional<ModelFormat> format = modelFormatNamed(o.format);
    if (!format) {
        ok = false;
        report("", fmt::format("unknown format '{}'", o.format));
    }
    if (!o.scale.empty() && !(o.writer.writer.scale = parseScale(o.scale))) {
        ok = false;
        report("", fmt::format("--scale wants three numbers X,Y,Z, not '{}'", o.scale));
    }
    std::pair<std::size_t, std::size_t> shard{1, 1};
    if (auto parsed = parseShard(o.shard)) {
        shard = *parsed;
    } else if (!o.shard.empty()) {
        ok = false;
        report("", fmt::format("--shard wants K/N with 1 <= K <= N, not '{}'", o.shard));
    }
    // glTF readers open PNG, rarely DDS.
    if (o.texturesName.empty() && (format == ModelFormat::gltf || format == ModelFormat::glb)) {
        o.textures = TextureFormat::png;
    } else if (o.texturesName == "png" || o.texturesName == "both") {
        o.textures = o.texturesName == "png" ? TextureFormat::png : TextureFormat::both;
    } else if (!o.texturesName.empty() && o.texturesName != "dds") {
        ok = false;
        report("", fmt::format("--textures wants png, dds or both, not '{}'", o.texturesName));
    }
    if (o.jobs == 0) {
        ok = false;
        report("", "-j wants at least 1");
    }
    std::error_code ec;
    if (!fs::is_directory(fs::path(o.game) / "res", ec)) {
        ok = false;
        report(o.game, "not a game installation (no res/ folder)");
    }
    std::vector<std::string> folders;
    for (const std::string& path : o.paths) {
        std::string_view trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') {
            trimmed.remove_suffix(1);
        }
        std::optional<std::string> folder = resourcePath(trimmed);
        if (!folder) {
            ok = false;
            report(path, "not a path below res/");
        } else {
            folders.push_back(asciiLower(*folder));
        }
    }
    if (!ok) {
        return 2;
    }
    o.writer.writer.normals = !o.noNormals;
    o.writer.writer.uv = !o.noUv;
    o.writer.writer.material = !o.noMaterial;

    PackageOptions settings;
    settings.cacheFolder = o.cache;
    settings.maxEntrySize = o.maxEntrySize;
    settings.trace = o.verbose;
    settings.diagnostics = &diagnostics();
    Packages files(o.game, settings);
    std::size_t broken = 0;
    for (const PackageProblem& problem : files.problems()) {
        ++broken;
        std::string text = escapeControls(problem.message);
        report(text.starts_with(problem.file) ? "" : escapeControls(problem.file), text);
    }

    std::vector<Model> all = findModels(files);
    SceneExportOptions sceneOptions;
    sceneOptions.maps = o.maps;
    sceneOptions.trees = o.trees;
    sceneOptions.force = o.force;
    sceneOptions.optimize = o.writer.optimize;
    sceneOptions.selected = [&folders](const std::string& path) {
        return folders.empty() ||
               std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return below(path, f); });
    };
    std::vector<SceneJob> scenes = findScenes(files, sceneOptions);
    for (const std::string& folder : folders) {
        if (std::none_of(all.begin(), all.end(), [&](const Model& m) { return selected(m, {folder}); }) &&
            std::none_of(scenes.begin(), scenes.end(), [&](const SceneJob& s) { return below(s.source, folder); })) {
            report(displayResourcePath(folder), "no models there");
            return 2;
        }
    }
    std::vector<Model> models;
    for (std::size_t i = 0, kept = 0; i < all.size(); ++i) {
        // Shares are dealt in turn over the selected models, so they are even and the same on every machine.
        if (selected(all[i], folders) && kept++ % shard.second == shard.first - 1) {
            models.push_back(std::move(all[i]));
        }
    }

    std::vector<Result> results(models.size());
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (!o.force && isUpToDate(models[i], files, *format, o)) {
            results[i].status = Status::upToDate;
        } else {
            todo.push_back(i);
        }
    }

    Progress progress(o.list ? 0 : todo.size(), o.quiet);
    Export job(o, *format, files, progress);
    for (std::size_t i : todo) {
        if (!models[i].shadowed.empty()) {
            job.warn(displayResourcePath(models[i].primitives),
                     fmt::format("{} is in the same folder; the processed one wins",
                                 escapeControls(displayResourcePath(models[i].shadowed))));
        }
    }
    if (o.list) {
        std::string lines;
        for (std::size_t i : todo) {
            lines += escapeControls(models[i].primitives) + "\n";
        }
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        return broken == 0 ? 0 : 1;
    }

    if (!o.out.empty()) {
        fs::create_directories(o.out, ec);
        if (!fs::is_directory(o.out)) {
            report(o.out, "cannot create the output folder" + (ec ? ": " + ec.message() : std::string()));
            return 2;
        }
    }

    // Each worker takes the next model until none is left: at most `jobs` models are in memory at once.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto worker = [&] {
        while (!stop) {
            std::size_t k = next++;
            if (k >= todo.size()) {
                return;
            }
            Result& result = results[todo[k]];
            result = job.convert(models[todo[k]]);
            if (result.status == Status::failed && o.failFast) {
                stop = true;
            }
            progress.step();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned j = 1; j < std::min<std::size_t>(o.jobs, todo.size()); ++j) {
            threads.emplace_back(worker);
        }
        worker();
    }
    progress.finish();

    // Maps and trees after the models, one at a time: a map may be large. Only the first share takes them.
    SceneExportCounts sceneCounts;
    if (shard.first == 1 && !stop) {
        sceneOptions.failed = [&progress](const std::string& file, const std::string& message) {
            progress.line(fmt::format("varn: {}: {}", escapeControls(file), message));
        };
        sceneOptions.warn = [&job](const std::string& file, const std::string& message) { job.warn(file, message); };
        sceneCounts = exportScenes(files, scenes, o.out.empty() ? fs::path(".") : fs::path(o.out), job.textures(),
                                   sceneOptions);
    }

    std::size_t counts[4] = {};
    std::string lines;
    for (std::size_t i = 0; i < models.size(); ++i) {
        ++counts[static_cast<int>(results[i].status)];
        if (results[i].status != Status::pending) {
            lines += reportLine(models[i], results[i]);
        }
    }
    counts[static_cast<int>(Status::converted)] += sceneCounts.converted;
    counts[static_cast<int>(Status::upToDate)] += sceneCounts.upToDate;
    std::size_t failed = counts[static_cast<int>(Status::failed)] + broken + sceneCounts.failed;
    if (!o.report.empty()) {
        try {
            writeFileAtomic(o.report, lines);
        } catch (const std::exception& e) {
            report(o.report, e.what());
            ++failed;
        }
    }
    std::printf("%zu converted, %zu failed, %zu up to date, %zu textures\n",
                counts[static_cast<int>(Status::converted)], failed, counts[static_cast<int>(Status::upToDate)],
                job.texturesCopied());
    return failed == 0 ? 0 : 1;
}

std::function<int()> setup(CLI::App& tool) {
    auto o = std::make_shared<ExportOptions>();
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
    sub->add_option("--texture-base", o->writer.writer.textureBase,
                    "Refer to textures as this prefix and their path below res/ (default: relative to each output)")
        ->each([o](const std::string&) { o->textureBaseGiven = true; });
    sub->add_flag("--clean-faces", o->writer.writer.cleanFaces,
                  "Drop triangles that repeat a vertex or point outside their group (some importers crash on them)");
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

VARN_VERB(export, setup);

}  // namespace varn::tool
