#include "varn/export/detail/ExportJobs.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/model/FaceCleaning.hpp"
#include "varn/model/ModelFootprint.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/collada/Collada.hpp"
#include "varn/core/Core.hpp"
#include "varn/gltf/Gltf.hpp"
#include "varn/model/Model.hpp"
#include "varn/package/Package.hpp"
#include "varn/space/Space.hpp"
#include "varn/texture/Texture.hpp"
#include "varn/tree/Tree.hpp"
#include "varn/xml/Xml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace varn::exporting {

namespace fs = std::filesystem;

namespace {

// An error's text for the line "varn: res/MODEL: message": the model's own file name is not said twice.
std::string messageOf(const Error& e, const std::string& file) {
    return escapeControls(e.file() == file ? e.whatWithoutFile() : std::string(e.what()));
}

// The sink that hands a job's warnings to note, as "FILE: offset 0xN: message", escaped.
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

void refuse(std::string& refused, const std::string& why) {
    if (refused.empty()) {
        refused = why;
    }
}

bool isGltf(ModelFormat format) {
    return format == ModelFormat::gltf || format == ModelFormat::glb;
}

}  // namespace

Twins::Twins(std::span<const std::string> paths) {
    std::map<std::string, std::vector<std::string>> spellings;
    for (const std::string& path : paths) {
        std::vector<std::string>& spelt = spellings[asciiLower(path)];
        if (std::find(spelt.begin(), spelt.end(), path) == spelt.end()) {
            spelt.push_back(path);
        }
    }
    for (auto& [lower, spelt] : spellings) {
        if (spelt.size() > 1) {
            spellings_.emplace(lower, std::move(spelt));
        }
    }
}

std::optional<std::string> Twins::of(const std::string& path) const {
    auto at = spellings_.find(asciiLower(path));
    if (at == spellings_.end()) {
        return std::nullopt;
    }
    std::string names;
    for (const std::string& spelt : at->second) {
        names += (names.empty() ? "" : " and ") + escapeControls(displayResourcePath(spelt));
    }
    return names;
}

std::vector<std::string> texturesOf(const Element& visual) {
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

Jobs::Jobs(const Packages& files, const fs::path& root, const ExportOptions& options, ExportEvents& events,
           std::string made, const Twins& twins)
    : files_(files),
      root_(root),
      options_(options),
      events_(events),
      made_(std::move(made)),
      twins_(twins),
      folder_(root),
      budget_(options.memoryLimit, options.memoryLimitName),
      textures_(files, folder_,
                TextureCopyOptions{.format = options.textures,
                                   .force = options.force,
                                   .referToDds = options.referToDds,
                                   .budget = &budget_}) {}

void Jobs::warn(const std::string& file, const std::string& message) {
    events_.warning(file, message);
}

void Jobs::claim(std::vector<ModelJob>& models, std::vector<SceneJob>& scenes, std::span<const std::string> paths) {
    auto claimFile = [this](const fs::path& file, const std::string& owner, std::string& refused) {
        std::string path = platform::genericUtf8(file.lexically_relative(root_));
        if (std::optional<std::string> other = folder_.claim(path, owner)) {
            refuse(refused, fmt::format("its output {} is also the output of {}; nothing written for it",
                                        escapeControls(path), escapeControls(*other)));
        }
    };
    for (ModelJob& model : models) {
        fs::path out = root_ / platform::pathFromUtf8(model.stem + std::string(modelFormatExtension(options_.format)));
        std::vector<fs::path> files = modelOutputFiles(out, options_.format, options_.model);
        files.push_back(OutputFolder::stampOf(out));
        for (const fs::path& file : files) {
            claimFile(file, displayResourcePath(model.primitives), model.refused);
        }
        for (const std::string& input : {model.primitives, model.visual}) {
            if (std::optional<std::string> names = twins_.of(input)) {
                refuse(model.refused, fmt::format("{} differ only in letter case, which resource paths ignore; "
                                                  "nothing written for them",
                                                  *names));
            }
        }
    }
    for (SceneJob& scene : scenes) {
        fs::path out = root_ / platform::pathFromUtf8(scene.output);
        for (const fs::path& file : {out, OutputFolder::stampOf(out)}) {
            claimFile(file, displayResourcePath(scene.source), scene.refused);
        }
    }
    if (!options_.model.writer.material) {
        return;
    }
    // Two files whose copies would share a path (a DDS whose PNG is another file of the installation): the path
    // is the file's whose own name it is, whichever job names which first.
    std::set<std::string> listed;
    for (const std::string& path : paths) {
        listed.insert(asciiLower(path));
    }
    for (const std::string& path : listed) {
        for (const std::string& output : textures_.outputsOf(path)) {
            if (output != path && listed.contains(output)) {
                folder_.claim(output, displayResourcePath(output));
            }
        }
    }
}

std::optional<std::string> Jobs::claimTextures(const std::vector<std::string>& textures) {
    for (const std::string& texture : textures) {
        if (std::optional<std::string> names = twins_.of(texture)) {
            return fmt::format("textures {} differ only in letter case; nothing written for it", *names);
        }
        std::string owner = displayResourcePath(asciiLower(texture));
        for (const std::string& path : textures_.outputsOf(texture)) {
            if (std::optional<std::string> other = folder_.claim(path, owner)) {
                return fmt::format("texture {} would be written to {}, the output of {}; nothing written for it",
                                   escapeControls(owner), escapeControls(path), escapeControls(*other));
            }
        }
    }
    return std::nullopt;
}

ExportItem Jobs::convert(const ModelJob& model) {
    auto start = std::chrono::steady_clock::now();
    ExportItem result;
    result.path = model.primitives;
    std::string name = displayResourcePath(model.primitives);
    try {
        if (!model.refused.empty()) {
            throw Error(ErrorKind::invalid, model.refused);
        }
        // Warnings, the reader's too, also go to the report, as the model's message.
        auto note = [&](const std::string& message) {
            warn(name, message);
            result.message += result.message.empty() ? message : "; " + message;
        };
        Notes notes(note);
        bool material = options_.model.writer.material;
        // The model stays a view into its primitives bytes, as in every program.
        Bytes primitives;
        ModelView view;
        MemoryBudget::Lease memory;  // held until the outputs are written
        {
            Bytes visual = files_.read(model.visual);
            std::string visualName = displayResourcePath(model.visual);
            // The visual is decoded once: its textures are claimed and brought from it, the model made of it.
            Element tree = ModelReader::readVisual(visual, visualName);
            if (material) {
                // The textures first, each under the budget on its own: the model then takes its memory in one
                // piece, so no worker waits for more while it holds some. Their problems are noted below, in the
                // order the model's materials name them.
                std::vector<std::string> named = texturesOf(tree);
                if (std::optional<std::string> refused = claimTextures(named)) {
                    throw Error(ErrorKind::invalid, *refused);
                }
                for (const std::string& texture : named) {
                    textures_.bring(texture, Diagnostics::silent());
                }
            }
            primitives = files_.read(model.primitives);
            // glTF is written from the model's records; OBJ and COLLADA straight from the view.
            memory = budget_.take(primitives.size() + 4 * visual.size() +
                                      (isGltf(options_.format) ? decodedModelBytes(primitives, name) : 0),
                                  "the model");
            view = ModelReader(ModelReadOptions{.diagnostics = &notes, .skipUnknownFormats = true})
                       .readView(tree, primitives, name, visualName);
        }
        if (options_.cleanFaces) {
            if (std::size_t dropped = cleanFaces(view)) {
                note(fmt::format("dropped {} degenerate or out-of-range faces", dropped));
            }
        }
        if (material) {
            // Every texture path of the materials below res/ (one that would leave it is dropped); the textures
            // are in OUT by now.
            for (RenderSetView& set : view.renderSets) {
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
                        textures_.bring(*path, notes);
                        **map = std::move(*path);
                    }
                    // The textures the other properties name (gloss, metal, detail maps) come along too; the
                    // properties keep their text as the visual writes it.
                    for (const std::string& texture : otherTextures(group.material)) {
                        std::optional<std::string> path = textureResourcePath(texture);
                        if (!path) {
                            note(fmt::format("texture path '{}' leaves res/; left out", escapeControls(texture)));
                        } else {
                            textures_.bring(*path, notes);
                        }
                    }
                }
            }
        }
        ModelOptions writer = options_.model;
        writer.writer.cleanFaces = false;
        fs::path folder = platform::pathFromUtf8(model.stem).parent_path();
        writer.writer.textures.callback = [this, folder](const std::string& texture, const std::string&) {
            if (options_.textureBase) {
                return *options_.textureBase + textures_.outputPath(texture);
            }
            fs::path target = platform::pathFromUtf8(textures_.outputPath(texture));
            return platform::genericUtf8(target.lexically_relative(folder.empty() ? fs::path(".") : folder));
        };
        if (isGltf(options_.format)) {
            // Only a texture whose PNG is in OUT is referred to: a dangling image makes importers refuse the whole
            // model (the missing texture has had its warning).
            writer.writer.textures.file = [this](const std::string& texture) { return textures_.written(texture); };
            writer.diagnostics = &notes;
        }
        fs::path out = root_ / platform::pathFromUtf8(model.stem + std::string(modelFormatExtension(options_.format)));
        std::vector<fs::path> files = modelOutputFiles(out, options_.format, writer);
        for (const fs::path& file : files) {
            folder_.prepare(platform::genericUtf8(file.lexically_relative(root_)));
        }
        if (!updated(view, out, files, writer, memory)) {
            writeModel(view, out, options_.format, writer);
        }
        OutputFolder::stamp(out, made_);

        result.status = ExportStatus::converted;
        ModelCounts counts = countModel(view);
        result.vertices = counts.vertices;
        result.triangles = counts.triangles;
        if (counts.triangles == 0) {
            result.status = ExportStatus::empty;  // written, but nothing a viewer shows
        }
    } catch (const Error& e) {
        result.status = ExportStatus::failed;
        result.message = messageOf(e, name);
        result.vertices.reset();
        result.triangles.reset();
    } catch (const std::exception& e) {
        result.status = ExportStatus::failed;
        result.message = escapeControls(e.what());
        result.vertices.reset();
        result.triangles.reset();
    }
    if (result.status == ExportStatus::failed) {
        events_.failed(name, result.message);
    }
    result.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool Jobs::updated(const ModelView& view, const fs::path& out, const std::vector<fs::path>& files,
                   const ModelOptions& writer, MemoryBudget::Lease& memory) {
    // Only over an earlier export's outputs: the new ones are made in memory, and those whose bytes are the same
    // are left as they are.
    if (writer.writer.compress) {
        return false;
    }
    std::uint64_t existing = 0;
    for (const fs::path& file : files) {
        std::error_code ec;
        if (fs::symlink_status(file, ec).type() != fs::file_type::regular) {
            return false;
        }
        existing += fs::file_size(file, ec);
    }
    // The outputs in memory, and each old one read to compare, beside what the model holds.
    if (!memory.growTo(memory.bytes() + 2 * existing)) {
        return false;
    }
    ModelBytes bytes = modelBytes(view, options_.format, writer, out);
    const std::string* parts[] = {&bytes.main, &bytes.beside};
    for (std::size_t i = 0; i < files.size() && i < 2; ++i) {
        updateFileAtomic(files[i], *parts[i]);
    }
    return true;
}

SceneStatus Jobs::scene(const SceneJob& job) {
    std::string name = displayResourcePath(job.source);
    fs::path target = root_ / platform::pathFromUtf8(job.output);
    // The scene's warnings go out as the export's own, about its file.
    auto note = [&](const std::string& message) { warn(name, message); };
    Notes notes(note);
    try {
        if (!options_.force && OutputFolder::stamped(target, made_) &&
            modifiedAfter(target, files_.mtime(job.source))) {
            return SceneStatus::upToDate;
        }
        Bytes bytes = files_.read(job.source);
        if (!job.tree && !startsAsSpace(bytes)) {
            return SceneStatus::notAScene;  // a ".bin" that holds no space
        }
        if (!job.refused.empty()) {
            throw Error(ErrorKind::invalid, job.refused);
        }
        folder_.prepare(job.output);
        fs::path folder = platform::pathFromUtf8(job.output).parent_path();
        TextureCallback callback = textures_.callback(folder, notes);
        CapturedDiagnostics said;
        if (job.tree) {
            Tree tree = readTree(Source{bytes, name});
            TreeGltfOptions gltf;
            gltf.textures.callback = callback;
            gltf.textures.folder = root_;
            gltf.optimize = options_.model.optimize;
            writeTreeGltf(tree, target, gltf);
        } else {
            std::lock_guard one(maps_);
            MapSpace space = SpaceReader().read(std::move(bytes), name);
            MapSceneOptions scene;
            scene.game = &files_;
            scene.textures.callback = callback;
            scene.textures.folder = root_;
            scene.diagnostics = &said;
            scene.optimize = options_.model.optimize;
            writeMapScene(space, target, scene);
        }
        for (const CapturedDiagnostics::Warning& warning : said.warnings()) {
            note(escapeControls(warning.message));
        }
        OutputFolder::stamp(target, made_);
        return SceneStatus::converted;
    } catch (const std::exception& e) {
        std::string text = escapeControls(e.what());
        if (text.starts_with(name + ": ")) {
            text.erase(0, name.size() + 2);
        }
        events_.failed(name, text);
        return SceneStatus::failed;
    }
}

}  // namespace varn::exporting
