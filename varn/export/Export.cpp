#include "varn/export/Export.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/OutputFolder.hpp"
#include "varn/export/detail/ExportJobs.hpp"
#include "varn/model/ModelFile.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/package/ResourcePath.hpp"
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
#include <atomic>
#include <map>
#include <thread>

namespace varn {

namespace {

namespace fs = std::filesystem;
using namespace exporting;

bool below(const std::string& listed, std::string_view folder) {
    std::string path = asciiLower(listed);
    return folder.empty() || path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// True when the model is below one of the folders (or files), or no folder is given.
bool selected(const ModelJob& model, const std::vector<std::string>& folders) {
    return folders.empty() || std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
               // A path without its extension ("models/crate") names the model too.
               return below(model.primitives, folder) || asciiLower(model.stem) == folder ||
                      (!model.shadowed.empty() && below(model.shadowed, folder));
           });
}

// What makes an output, as its stamp holds it: another varn or other options make other outputs.
std::string madeBy(const ExportOptions& o) {
    const WriterOptions& writer = o.model.writer;
    JsonWriter json;
    json.beginObject();
    json.key("varn").value(version).key("format").value(modelFormatName(o.format));
    json.key("normals").value(writer.normals).key("uv").value(writer.uv);
    json.key("material").value(writer.material);
    json.key("scale").beginArray();
    for (double v : writer.scale.value_or(std::array<double, 3>{1, 1, 1})) {
        json.value(v);
    }
    json.endArray();
    json.key("up").value(axes::name(writer.up));
    json.key("textureBase").value(o.textureBase);
    json.key("textures").value(textureFormatName(o.textures)).key("referToDds").value(o.referToDds);
    json.key("embedTextures").value(o.model.embedTextures).key("compress").value(writer.compress);
    json.key("optimize").value(o.model.optimize);
    json.key("cleanFaces").value(o.cleanFaces);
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

// The output below OUT of a space or tree at path (below res/, lower case).
std::string sceneOutput(const std::string& path, bool tree) {
    fs::path source = platform::pathFromUtf8(path);
    if (!tree && source.filename() == "space.bin" && source.has_parent_path()) {
        return platform::genericUtf8(source.parent_path()) + ".glb";
    }
    return platform::genericUtf8(source.replace_extension(".glb"));
}

// Every output of the model exists and is newer than the packages or loose files that hold its two inputs.
bool isUpToDate(const ModelJob& model, const Packages& files, const fs::path& root, const ExportOptions& o,
                const std::string& made) {
    std::optional<PackageFile> source = files.find(model.primitives);
    std::optional<PackageFile> visual = files.find(model.visual);
    if (!source || !visual) {
        return false;
    }
    std::int64_t newest = std::max(source->mtime, visual->mtime);
    fs::path out = root / platform::pathFromUtf8(model.stem + std::string(modelFormatExtension(o.format)));
    std::vector<fs::path> outputs = modelOutputFiles(out, o.format, o.model);
    // A ".gltf" of a model without geometry has no buffer beside it.
    return OutputFolder::stamped(out, made) && std::all_of(outputs.begin(), outputs.end(), [&](const fs::path& file) {
               return modifiedAfter(file, newest) || (file.extension() == ".bin" && !fs::exists(file));
           });
}

}  // namespace

void chooseExportTextures(ExportOptions& options, std::optional<TextureFormat> asked) {
    bool gltf = options.format == ModelFormat::gltf || options.format == ModelFormat::glb;
    options.textures = asked.value_or(gltf ? TextureFormat::png : TextureFormat::dds);
    options.referToDds = gltf && options.textures == TextureFormat::dds;
    if (options.referToDds) {
        options.textures = TextureFormat::both;
    }
}

void chooseExportUp(ExportOptions& options, std::optional<axes::Up> asked) {
    options.model.writer.up = asked.value_or(modelFormatUp(options.format));
}

std::optional<std::string> exportPath(std::string_view given) {
    while (given.size() > 1 && given.back() == '/') {
        given.remove_suffix(1);
    }
    return resourcePath(given);
}

std::string_view exportStatusName(ExportStatus status) {
    static constexpr std::string_view NAMES[] = {"pending", "converted", "failed", "up to date", "empty"};
    return NAMES[static_cast<int>(status)];
}

ExportReport exportInstallation(const Packages& packages, const fs::path& out, const ExportOptions& options,
                                ExportEvents& events) {
    std::vector<std::string> folders;
    for (const std::string& path : options.paths) {
        folders.push_back(asciiLower(path));
    }

    // One walk of the index: the models, the scenes, the .model files and the spellings of every path.
    std::vector<std::string> paths;
    std::vector<std::string> objects;
    packages.walk("", [&](const PackageFile& file) {
        paths.push_back(file.path);
        if (isModelFilePath(file.path)) {
            objects.push_back(file.path);
        }
    });
    Twins twins(paths);
    std::vector<ModelJob> all;
    for (ModelPair& pair : pairModels(paths)) {
        all.push_back(ModelJob{std::move(pair), {}});
    }
    std::vector<SceneJob> scenes;
    if (options.maps || options.trees) {
        auto chosen = [&folders](const std::string& path) {
            return folders.empty() ||
                   std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return below(path, f); });
        };
        for (const std::string& listed : paths) {
            std::string path = asciiLower(listed);
            bool space = options.maps && path.ends_with(".bin");
            bool tree = options.trees && path.ends_with(".ctree");
            if ((space || tree) && chosen(path)) {
                scenes.push_back({path, sceneOutput(path, tree), tree, {}});
            }
        }
        std::sort(scenes.begin(), scenes.end(),
                  [](const SceneJob& a, const SceneJob& b) { return a.source < b.source; });
    }
    for (const std::string& folder : folders) {
        if (std::none_of(all.begin(), all.end(), [&](const ModelJob& m) { return selected(m, {folder}); }) &&
            std::none_of(scenes.begin(), scenes.end(), [&](const SceneJob& s) { return below(s.source, folder); })) {
            throw Error(ErrorKind::notFound, "no models there", displayResourcePath(folder));
        }
    }
    std::vector<ModelJob> models;
    for (std::size_t i = 0, kept = 0; i < all.size(); ++i) {
        // Shares are dealt in turn over the selected models, so they are even and the same on every machine.
        if (selected(all[i], folders) && kept++ % options.shard.second == options.shard.first - 1) {
            models.push_back(std::move(all[i]));
        }
    }
    if (options.shard.first != 1) {
        scenes.clear();
    }

    fs::path root = out.empty() ? fs::path(".") : out;
    std::string made = madeBy(options);
    ExportReport report;
    report.models.resize(models.size());
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < models.size(); ++i) {
        report.models[i].path = models[i].primitives;
        if (!options.force && isUpToDate(models[i], packages, root, options, made)) {
            report.models[i].status = ExportStatus::upToDate;
        } else {
            todo.push_back(i);
        }
    }
    events.started(options.list ? 0 : todo.size() + scenes.size());
    for (std::size_t i : todo) {
        if (!models[i].shadowed.empty()) {
            events.warning(displayResourcePath(models[i].primitives),
                           fmt::format("{} is in the same folder; the processed one wins",
                                       escapeControls(displayResourcePath(models[i].shadowed))));
        }
    }
    if (options.list) {
        for (std::size_t i : todo) {
            events.listed(models[i].primitives);
        }
        return report;
    }

    if (!out.empty()) {
        std::error_code ec;
        fs::create_directories(out, ec);
        if (!fs::is_directory(out)) {
            throw Error(ErrorKind::io, "cannot create the output folder" + (ec ? ": " + ec.message() : std::string()),
                        platform::shownPath(out));
        }
    }

    Jobs jobs(packages, root, options, events, std::move(made), twins);
    jobs.claim(models, scenes, paths);

    // The models are dealt out one folder after another, so workers seldom make files in one folder at once: the
    // file system lets one thread at a time create or rename in a folder. What is written does not depend on it.
    {
        std::map<std::string, std::size_t> taken;
        std::vector<std::pair<std::size_t, std::size_t>> order;  // rank within its folder, model
        for (std::size_t i : todo) {
            order.emplace_back(taken[platform::genericUtf8(platform::pathFromUtf8(models[i].stem).parent_path())]++, i);
        }
        std::sort(order.begin(), order.end());
        for (std::size_t k = 0; k < order.size(); ++k) {
            todo[k] = order[k].second;
        }
    }

    // Each worker takes the next job until none is left: at most `jobs` of them are in memory at once.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sceneCounts[3] = {};  // converted, failed, up to date
    std::size_t total = todo.size() + scenes.size();
    auto worker = [&] {
        while (!stop) {
            if (events.cancelled()) {
                stop = true;
                return;
            }
            std::size_t k = next++;
            if (k >= total) {
                return;
            }
            bool failed = false;
            if (k < todo.size()) {
                ExportItem& item = report.models[todo[k]];
                item = jobs.convert(models[todo[k]]);
                failed = item.status == ExportStatus::failed;
            } else {
                SceneStatus status = jobs.scene(scenes[k - todo.size()]);
                failed = status == SceneStatus::failed;
                if (status != SceneStatus::notAScene) {
                    ++sceneCounts[static_cast<int>(status)];
                }
            }
            if (failed && options.failFast) {
                stop = true;
            }
            events.stepped();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned j = 1; j < std::min<std::size_t>(std::max(1U, options.jobs), total); ++j) {
            threads.emplace_back(worker);
        }
        worker();
    }
    report.stopped = stop;

    if (options.objects) {
        std::map<std::string, std::vector<std::string>> byVisual = objectsByVisual(packages, objects);
        for (std::size_t i = 0; i < models.size(); ++i) {
            if (auto found = byVisual.find(models[i].stem); found != byVisual.end()) {
                report.models[i].objects = found->second;
            }
        }
    }
    for (const ExportItem& item : report.models) {
        report.converted += item.status == ExportStatus::converted;
        report.empty += item.status == ExportStatus::empty;
        report.failed += item.status == ExportStatus::failed;
        report.upToDate += item.status == ExportStatus::upToDate;
    }
    report.converted += sceneCounts[static_cast<int>(SceneStatus::converted)];
    report.failed += sceneCounts[static_cast<int>(SceneStatus::failed)];
    report.upToDate += sceneCounts[static_cast<int>(SceneStatus::upToDate)];
    report.textures = jobs.texturesCopied();
    return report;
}

}  // namespace varn
