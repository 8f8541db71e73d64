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
#include "varn/core/MemoryBudget.hpp"
#include "varn/core/OutputFolder.hpp"
#include "varn/model/FaceCleaning.hpp"
#include "varn/model/ModelFile.hpp"
#include "varn/model/ModelFootprint.hpp"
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
    TextureFormat textures = TextureFormat::dds;
    bool keepDegenerateFaces = false;
    std::uint64_t memoryLimit = MemoryBudget::halfTheMemory();
    bool referToDds = false;  // glTF with --textures dds: the DDS is preferred, the PNG is there too
    bool maps = false;
    bool trees = false;
};

// One model: its primitives file (primitives) and visual, paths below res/ as listed; OUT/<stem><ext> is the
// output. refused: why nothing is written for it (an output another resource claimed), when so.
struct Model : ModelPair {
    std::string refused;
};

enum class Status { pending, converted, failed, upToDate, empty };

struct Result {
    Status status = Status::pending;
    std::string message;
    std::optional<std::uint64_t> vertices;
    std::optional<std::uint64_t> triangles;
    std::int64_t milliseconds = 0;
};

// An error's text for the line "varn: res/MODEL: message": the model's own file name is not said twice.
std::string messageOf(const Error& e, const std::string& file) {
    return escapeControls(e.file() == file ? e.whatWithoutFile() : std::string(e.what()));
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
// twins: the spellings of every listed path that differs from another only in letter case, by lower-case path.
// objects: the .model files listed.
std::vector<Model> findModels(const Packages& files, std::map<std::string, std::vector<std::string>>& twins,
                              std::vector<std::string>& objects) {
    std::vector<std::string> paths;
    files.walk("", [&](const PackageFile& file) {
        paths.push_back(file.path);
        if (isModelFilePath(file.path)) {
            objects.push_back(file.path);
        }
    });
    std::map<std::string, std::vector<std::string>> spellings;
    for (const std::string& path : paths) {
        std::vector<std::string>& spelt = spellings[asciiLower(path)];
        if (std::find(spelt.begin(), spelt.end(), path) == spelt.end()) {
            spelt.push_back(path);
        }
    }
    for (auto& [lower, spelt] : spellings) {
        if (spelt.size() > 1) {
            twins.emplace(lower, std::move(spelt));
        }
    }
    std::vector<Model> models;
    for (ModelPair& files : pairModels(paths)) {
        models.push_back(Model{std::move(files), {}});
    }
    return models;
}

bool below(const std::string& listed, std::string_view folder) {
    std::string path = asciiLower(listed);
    return folder.empty() || path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// True when the model is below one of the folders (or files), or no folder is given.
bool selected(const Model& model, const std::vector<std::string>& folders) {
    return folders.empty() || std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
               // A path without its extension ("models/crate") names the model too.
               return below(model.primitives, folder) || asciiLower(model.stem) == folder ||
                      (!model.shadowed.empty() && below(model.shadowed, folder));
           });
}

// Every output of the model exists and is newer than the packages or loose files that hold its two inputs.
bool isUpToDate(const Model& model, const Packages& files, ModelFormat format, const ExportOptions& o,
                const std::string& made) {
    std::optional<PackageFile> source = files.find(model.primitives);
    std::optional<PackageFile> visual = files.find(model.visual);
    if (!source || !visual) {
        return false;
    }
    std::int64_t newest = std::max(source->mtime, visual->mtime);
    fs::path out = fs::path(o.out) / (model.stem + std::string(modelFormatExtension(format)));
    std::vector<fs::path> outputs = modelOutputFiles(out, format, o.writer);
    // A ".gltf" of a model without geometry has no buffer beside it.
    return OutputFolder::stamped(out, made) &&
           std::all_of(outputs.begin(), outputs.end(), [&](const fs::path& file) {
               return TextureCopies::newer(file, newest) || (file.extension() == ".bin" && !fs::exists(file));
           });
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
    Export(const ExportOptions& options, ModelFormat format, const Packages& files, Progress& progress,
           OutputFolder& folder, std::string made)
        : options_(options),
          format_(format),
          files_(files),
          progress_(progress),
          folder_(folder),
          made_(std::move(made)),
          budget_(options.memoryLimit, "--memory-limit"),
          textures_(files, folder, options.textures, options.force, options.referToDds, &budget_) {}

    Result convert(const Model& model) {
        auto start = std::chrono::steady_clock::now();
        Result result;
        std::string name = displayResourcePath(model.primitives);
        try {
            if (!model.refused.empty()) {
                throw Error(model.refused);
            }
            // Warnings, the reader's too, also go to the report, as the model's message.
            auto note = [&](const std::string& message) {
                warn(name, message);
                result.message += result.message.empty() ? message : "; " + message;
            };
            Notes notes(note);
            // The model stays a view into its primitives bytes, as in every program.
            Bytes primitives;
            ModelView view;
            MemoryBudget::Lease memory;  // held until the outputs are written
            {
                Bytes visual = files_.read(model.visual);
                if (options_.writer.writer.material) {
                    // The textures first, each under the budget on its own: the model then takes its memory in
                    // one piece, so no worker waits for more while it holds some.
                    try {
                        Element tree = readXml(Source{visual, displayResourcePath(model.visual)});
                        for (const std::string& texture : texturesOf(tree)) {
                            textures_.bring(texture);
                        }
                    } catch (const Error&) {
                        // the model reader says what is wrong with the visual
                    }
                }
                primitives = files_.read(model.primitives);
                // glTF is written from the model's records; OBJ and COLLADA straight from the view.
                bool records = format_ == ModelFormat::gltf || format_ == ModelFormat::glb;
                memory = budget_.take(primitives.size() + 4 * visual.size() +
                                          (records ? decodedModelBytes(primitives, name) : 0),
                                      "the model");
                view = readModelView(Source{primitives, name}, Source{visual, displayResourcePath(model.visual)},
                                     ModelReadOptions{.diagnostics = &notes, .skipUnknownFormats = true});
            }
            if (!options_.keepDegenerateFaces) {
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
            writer.writer.textures.callback = [this, folder](const std::string& texture, const std::string&) {
                if (options_.textureBaseGiven) {
                    return options_.writer.writer.textures.base + textures_.outputPath(texture);
                }
                fs::path target = textures_.outputPath(texture);
                return target.lexically_relative(folder.empty() ? fs::path(".") : folder).generic_string();
            };
            if (format_ == ModelFormat::gltf || format_ == ModelFormat::glb) {
                // Only a texture whose PNG is in OUT is referred to: a dangling image makes importers refuse the
                // whole model (the missing texture has had its warning).
                writer.writer.textures.file = [this](const std::string& texture) { return textures_.written(texture); };
                writer.diagnostics = &notes;
            }
            fs::path out = fs::path(options_.out) / (model.stem + std::string(modelFormatExtension(format_)));
            for (const fs::path& file : modelOutputFiles(out, format_, writer)) {
                folder_.prepare(file.lexically_relative(options_.out).generic_string());
            }
            writeModel(view, out, format_, writer);
            OutputFolder::stamp(out, made_);

            result.status = Status::converted;
            ModelCounts counts = countModel(view);
            result.vertices = counts.vertices;
            result.triangles = counts.triangles;
            if (counts.triangles == 0) {
                result.status = Status::empty;  // written, but nothing a viewer shows
            }
        } catch (const Error& e) {
            result = Result{Status::failed, messageOf(e, name), std::nullopt, std::nullopt, 0};
        } catch (const std::exception& e) {
            result = Result{Status::failed, escapeControls(e.what()), std::nullopt, std::nullopt, 0};
        }
        if (result.status == Status::failed) {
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
                // The textures the other properties name (gloss, metal, detail maps) come along too; the
                // properties keep their text as the visual writes it.
                for (const std::string& texture : otherTextures(group.material)) {
                    std::optional<std::string> path = textureResourcePath(texture);
                    if (!path) {
                        note(fmt::format("texture path '{}' leaves res/; left out", escapeControls(texture)));
                    } else if (std::optional<std::string> problem = textures_.bring(*path)) {
                        note(*problem);
                    }
                }
            }
        }
    }

public:
    // Claims every output of the models (all of them, so a texture cannot land on an up-to-date model's file) and
    // then of the textures that the models to convert name; a model whose output or texture was claimed by another
    // resource, or whose file has a twin that differs only in letter case, is refused, with both named.
    void claimOutputs(std::vector<Model>& models, const std::vector<std::size_t>& todo,
                      const std::map<std::string, std::vector<std::string>>& twins) {
        auto twinOf = [&](const std::string& path) -> std::optional<std::string> {
            auto at = twins.find(asciiLower(path));
            if (at == twins.end()) {
                return std::nullopt;
            }
            std::string names;
            for (const std::string& spelt : at->second) {
                names += (names.empty() ? "" : " and ") + escapeControls(displayResourcePath(spelt));
            }
            return names;
        };
        for (Model& model : models) {
            fs::path out = fs::path(options_.out) / (model.stem + std::string(modelFormatExtension(format_)));
            std::vector<fs::path> files = modelOutputFiles(out, format_, options_.writer);
            files.push_back(OutputFolder::stampOf(out));
            for (const fs::path& file : files) {
                std::string path = file.lexically_relative(options_.out).generic_string();
                if (std::optional<std::string> other = folder_.claim(path, displayResourcePath(model.primitives))) {
                    refuse(model, fmt::format("its output {} is also the output of {}; nothing written for it",
                                              escapeControls(path), escapeControls(*other)));
                }
            }
            for (const std::string& input : {model.primitives, model.visual}) {
                if (std::optional<std::string> names = twinOf(input)) {
                    refuse(model, fmt::format("{} differ only in letter case, which resource paths ignore; nothing "
                                              "written for them",
                                              *names));
                }
            }
        }
        if (!options_.writer.writer.material) {
            return;
        }
        // The visuals are read on as many threads as the conversions will use; the claims follow in the models'
        // order, so which model wins a texture does not depend on the threads.
        std::vector<std::optional<std::vector<std::string>>> named(todo.size());
        std::atomic<std::size_t> next{0};
        auto read = [&] {
            for (std::size_t k = next++; k < todo.size(); k = next++) {
                const Model& model = models[todo[k]];
                try {
                    Bytes visual = files_.read(model.visual);
                    named[k] = texturesOf(readXml(Source{visual, displayResourcePath(model.visual)}));
                } catch (const std::exception&) {
                    // the conversion reports it
                }
            }
        };
        {
            std::vector<std::jthread> threads;
            for (unsigned j = 1; j < std::min<std::size_t>(options_.jobs, todo.size()); ++j) {
                threads.emplace_back(read);
            }
            read();
        }
        for (std::size_t k = 0; k < todo.size(); ++k) {
            Model& model = models[todo[k]];
            if (!named[k]) {
                continue;
            }
            for (const std::string& texture : *named[k]) {
                if (std::optional<std::string> names = twinOf(texture)) {
                    refuse(model, fmt::format("textures {} differ only in letter case; nothing written for it",
                                              *names));
                }
                std::string owner = displayResourcePath(asciiLower(texture));
                for (const std::string& path : textures_.outputsOf(texture)) {
                    if (std::optional<std::string> other = folder_.claim(path, owner)) {
                        refuse(model, fmt::format("texture {} would be written to {}, the output of {}; nothing "
                                                  "written for it",
                                                  escapeControls(owner), escapeControls(path), escapeControls(*other)));
                    }
                }
            }
        }
    }

private:
    static void refuse(Model& model, const std::string& why) {
        if (model.refused.empty()) {
            model.refused = why;
        }
    }

    // The texture paths below res/ that a visual's materials name, in document order.
    static std::vector<std::string> texturesOf(const Element& visual) {
        std::vector<std::string> out;
        ModelReader reader;
        auto walk = [&](auto& self, const Element& element, int depth) -> void {
            if (depth > 64) {
                return;
            }
            for (const Element& child : element) {
                if (child.tag == "material") {
                    Material material = reader.readMaterial(child);
                    for (const TextureSlot& slot : textureSlots) {
                        const std::optional<std::string>& map = material.*slot.path;
                        if (map && !map->empty()) {
                            if (std::optional<std::string> path = textureResourcePath(*map)) {
                                out.push_back(*path);
                            }
                        }
                    }
                    for (const std::string& texture : otherTextures(material)) {
                        if (std::optional<std::string> path = textureResourcePath(texture)) {
                            out.push_back(*path);
                        }
                    }
                } else {
                    self(self, child, depth + 1);
                }
            }
        };
        walk(walk, visual, 0);
        return out;
    }

    const ExportOptions& options_;
    ModelFormat format_;
    const Packages& files_;
    Progress& progress_;
    OutputFolder& folder_;
    std::string made_;
    MemoryBudget budget_;
    TextureCopies textures_;
};

// Warnings that name their file go out as the export's own: "Warning: FILE: message".
class FileWarnings final : public Diagnostics {
public:
    explicit FileWarnings(Export& job) : job_(job) {}
    void warning(std::string_view message, std::string_view file, std::optional<std::uint64_t>) override {
        job_.warn(std::string(file), std::string(message));
    }
    void trace(std::string_view) override {}
    void dump(const fs::path&, std::string_view) override {}
    void flush() override {}

private:
    Export& job_;
};

// What makes a model's outputs, as its stamp holds it: another varn or other options make other outputs.
std::string madeBy(const ExportOptions& o) {
    static constexpr const char* TEXTURES[] = {"dds", "png", "both"};
    JsonWriter json;
    json.beginObject();
    json.key("varn").value(version).key("format").value(o.format);
    json.key("normals").value(o.writer.writer.normals).key("uv").value(o.writer.writer.uv);
    json.key("material").value(o.writer.writer.material);
    json.key("scale").beginArray();
    for (double v : o.writer.writer.scale.value_or(std::array<double, 3>{1, 1, 1})) {
        json.value(v);
    }
    json.endArray();
    json.key("up").value(axes::name(o.writer.writer.up));
    json.key("textureBase").value(o.textureBaseGiven ? std::optional(o.writer.writer.textures.base) : std::nullopt);
    json.key("textures").value(TEXTURES[static_cast<int>(o.textures)]).key("referToDds").value(o.referToDds);
    json.key("embedTextures").value(o.writer.embedTextures).key("compress").value(o.writer.writer.compress);
    json.key("optimize").value(o.writer.optimize);
    json.key("cleanFaces").value(!o.keepDegenerateFaces);
    json.endObject();
    return json.take() + "\n";
}

// The .model files that name each visual, by the visual's path below res/ without extension, lower-cased. A
// .model that cannot be read names nothing.
std::map<std::string, std::vector<std::string>> objectsByVisual(const Packages& files,
                                                                const std::vector<std::string>& objects) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& path : objects) {
        try {
            ModelFile object = readModelFile(files.read(path), path);
            if (std::optional<std::string> visual = object.visual ? resourcePath(*object.visual) : std::nullopt) {
                out[asciiLower(*visual)].push_back(path);
            }
        } catch (const Error&) {
        }
    }
    return out;
}

std::string reportLine(const Model& model, const Result& result,
                       const std::map<std::string, std::vector<std::string>>& objects) {
    static constexpr const char* STATUS[] = {"pending", "converted", "failed", "up to date", "empty"};
    JsonWriter json;
    json.beginObject();
    json.key("path").value(model.primitives);
    json.key("status").value(STATUS[static_cast<int>(result.status)]);
    json.key("message").value(result.message);
    json.key("vertices").value(result.vertices);
    json.key("triangles").value(result.triangles);
    json.key("milliseconds").value(result.milliseconds);
    json.key("objects").beginArray();
    if (auto found = objects.find(model.stem); found != objects.end()) {
        for (const std::string& object : found->second) {
            json.value(object);
        }
    }
    json.endArray();
    json.endObject();
    return json.take() + "\n";
}

int run(ExportOptions& o) {
    std::optional<ModelFormat> format;
    bool ok = takeModelTexts(o.format, o.up, o.scale, format, o.writer.writer);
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
    if ((format == ModelFormat::gltf || format == ModelFormat::glb) && o.textures == TextureFormat::dds) {
        // glTF gives every texture a PNG source; the DDS stays the preferred one.
        o.textures = TextureFormat::both;
        o.referToDds = true;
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

    std::map<std::string, std::vector<std::string>> twins;
    std::vector<std::string> objects;
    std::vector<Model> all = findModels(files, twins, objects);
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
    std::string made = madeBy(o);
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (!o.force && isUpToDate(models[i], files, *format, o, made)) {
            results[i].status = Status::upToDate;
        } else {
            todo.push_back(i);
        }
    }

    Progress progress(o.list ? 0 : todo.size(), o.quiet);
    OutputFolder folder(o.out.empty() ? fs::path(".") : fs::path(o.out));
    Export job(o, *format, files, progress, folder, made);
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

    job.claimOutputs(models, todo, twins);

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
        FileWarnings warnings(job);
        sceneOptions.diagnostics = &warnings;
        sceneCounts = exportScenes(files, scenes, o.out.empty() ? fs::path(".") : fs::path(o.out), job.textures(),
                                   sceneOptions);
    }

    std::size_t counts[5] = {};
    std::string lines;
    std::map<std::string, std::vector<std::string>> byVisual =
        o.report.empty() ? std::map<std::string, std::vector<std::string>>() : objectsByVisual(files, objects);
    for (std::size_t i = 0; i < models.size(); ++i) {
        ++counts[static_cast<int>(results[i].status)];
        if (results[i].status != Status::pending) {
            lines += reportLine(models[i], results[i], byVisual);
        }
    }
    counts[static_cast<int>(Status::converted)] += sceneCounts.converted;
    counts[static_cast<int>(Status::upToDate)] += sceneCounts.upToDate;
    std::size_t failed = counts[static_cast<int>(Status::failed)] + broken + sceneCounts.failed;
    if (!o.report.empty()) {
        try {
            writeFileAtomic(outputArgument(o.report), lines);
        } catch (const std::exception& e) {
            report(o.report, e.what());
            ++failed;
        }
    }
    std::size_t empty = counts[static_cast<int>(Status::empty)];
    std::string emptyCount = empty > 0 ? fmt::format("{} empty, ", empty) : std::string();
    std::printf("%zu converted, %s%zu failed, %zu up to date, %zu textures\n",
                counts[static_cast<int>(Status::converted)], emptyCount.c_str(), failed,
                counts[static_cast<int>(Status::upToDate)], job.texturesCopied());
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

VARN_VERB(export, setup);

}  // namespace varn::tool
