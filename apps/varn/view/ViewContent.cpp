#include "ViewContent.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/Platform.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/model/ModelFootprint.hpp"
#include "varn/varn.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

namespace varn::view {

namespace {

// Only the name is lowered, so suffix has to be given in lower case: "CRATE.DDS" ends with ".dds".
// The size test comes first because the subtraction would wrap around for a name shorter than the
// suffix.
bool endsWith(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && asciiLower(name.substr(name.size() - suffix.size())) == suffix;
}

// Only '/' separates folders here. A path that ends in a slash gives an empty name.
std::string_view fileName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Cuts at the first dot, not the last: "a/hull.x.primitives" gives "hull". Without a dot, find()
// returns npos and min() keeps the full name.
std::string_view stemOf(std::string_view path) {
    std::string_view name = fileName(path);
    return name.substr(0, std::min(name.find('.'), name.size()));
}

// The body is moved into a shared, constant string. Copying a Reply therefore copies a pointer,
// and a body dropped from the cache lives on while someone still holds its reply.
Reply reply(std::string type, std::string body) {
    return {std::move(type), std::make_shared<const std::string>(std::move(body))};
}

// The 4 is the length of ".dds". "maps/a.DDS" becomes "maps/a.png", while a name with another
// extension comes back unchanged.
std::string withPngExtension(std::string path) {
    if (endsWith(path, ".dds")) {
        path.resize(path.size() - 4);
        path += ".png";
    }
    return path;
}

// Adds a key to the object that is open in json. Call it once the work that may warn is done, as
// later warnings would not be in the list.
void warningsJson(JsonWriter& json, const CapturedDiagnostics& said) {
    json.key("warnings").beginArray();
    for (const CapturedDiagnostics::Warning& w : said.warnings()) {
        json.value(w.file.empty() ? w.message : fmt::format("{}: {}", w.file, w.message));
    }
    json.endArray();
}

// found: whether the installation holds a texture path below res/.
void materialJson(JsonWriter& json, const Material& m, const std::function<bool(const std::string&)>& found) {
    json.beginObject();
    json.key("identifier").value(m.identifier);
    json.key("fx").value(m.fx);
    json.key("doubleSided").value(m.doubleSided);
    json.key("alphaReference").value(m.alphaReference);
    json.key("textures").beginArray();
    for (const TextureSlot& slot : textureSlots) {
        if (const std::optional<std::string>& name = m.*slot.path) {
            std::optional<std::string> path = textureResourcePath(*name);
            json.beginObject().key("slot").value(slot.kind).key("name").value(*name);
            json.key("path").value(path).key("found").value(path && found(*path)).endObject();
        }
    }
    json.endArray().endObject();
}

}  // namespace

// What one conversion has taken from the budget: each file it reads is charged before it is read, and need() raises
// the charge by an estimate made from what was read. What cannot be had at once ends the attempt with More, and the
// next attempt takes it all before it reads anything: no conversion waits for memory while it holds some.
class ViewContent::Charge {
public:
    struct More {
        std::uint64_t bytes;
    };
    Charge(const ViewFiles& files, MemoryBudget::Lease& lease) : files_(files), lease_(lease) {}

    Bytes read(std::string_view path) {
        need(files_.size(path));
        Bytes bytes = files_.read(path);
        read_ += bytes.size();
        return bytes;
    }
    // The conversion needs extra bytes beyond those it has read.
    void need(std::uint64_t extra) {
        std::uint64_t total = read_ + extra;
        if (total > lease_.bytes() && !lease_.growTo(total)) {
            throw More{total};
        }
    }

private:
    const ViewFiles& files_;
    MemoryBudget::Lease& lease_;
    std::uint64_t read_ = 0;
};

ViewContent::ViewContent(const ViewFiles& files, std::string base, std::size_t cacheBytes, std::uint64_t memoryBytes)
    : files_(files),
      textureBase_(base + "texture/"),
      missingUrl_(base + std::string(missingTextureName)),
      cacheBytes_(cacheBytes),
      budget_(memoryBytes, "--memory-limit") {}

// Stands in for textures that cannot be found. The static is made on the first call, and C++ lets
// only one thread do that while others wait; later calls copy the reply and share its body.
Reply ViewContent::missingTexture() {
    static const Reply made = [] {
        Image image;
        image.width = image.height = 16;
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                // Squares of 4 by 4 pixels in a checkerboard. Pixel (5, 2) gives 1 + 0 = 1, odd,
                // so black; pixel (5, 6) gives 1 + 1 = 2, even, so magenta.
                bool magenta = (x / 4 + y / 4) % 2 == 0;
                image.rgba.insert(image.rgba.end(), {std::uint8_t(magenta ? 255 : 0), 0,
                                                     std::uint8_t(magenta ? 255 : 0), 255});
            }
        }
        return reply("image/png", encodePng(image));
    }();
    return made;
}

std::string ViewContent::pageTexture(const std::string& texture, std::set<std::string>* missing) const {
    std::optional<std::string> path = textureResourcePath(texture);
    if (path && files_.mtime(*path)) {
        return textureBase_ + *path + std::string(textureSuffix);
    }
    if (missing != nullptr) {
        missing->insert(path.value_or(texture));
    }
    return missingUrl_;
}

std::int64_t ViewContent::timeOf(std::string_view path) const {
    std::optional<std::int64_t> time = files_.mtime(path);
    if (!time) {
        throw Error(ErrorKind::notFound, fmt::format("Failed to find file '{}'", path), std::string(path));
    }
    return *time;
}

ViewContent::Made ViewContent::charged(std::string_view path, const std::function<Made(Charge&)>& make) {
    std::uint64_t estimate = files_.size(path);
    for (int attempt = 0; attempt < 4; ++attempt) {
        MemoryBudget::Lease lease;
        try {
            lease = budget_.take(estimate, fmt::format("'{}'", path), std::chrono::seconds(30));
        } catch (const Error& e) {
            throw Busy{e.message(), false};
        }
        if (!lease.held()) {
            break;
        }
        Charge charge(files_, lease);
        try {
            return make(charge);
        } catch (const Charge::More& more) {
            estimate = more.bytes;
        }
    }
    throw Busy{fmt::format("'{}' needs memory that other requests hold; try again", path), true};
}

Reply ViewContent::cached(std::string_view what, std::string_view group, std::string_view path,
                          const std::function<Made(Charge&)>& make) {
    std::string stamp = fmt::format("{}\n{}", path, timeOf(path));
    std::string key = fmt::format("{}\n{}", what, stamp);
    std::string making = fmt::format("{}\n{}", group, stamp);
    std::promise<std::shared_ptr<const Made>> promise;
    std::shared_future<std::shared_ptr<const Made>> other;
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(key); found != entries_.end()) {
            recent_.splice(recent_.begin(), recent_, found->second);
            return found->second->second;
        }
        if (auto found = making_.find(making); found != making_.end()) {
            other = found->second;
        } else {
            making_.emplace(making, promise.get_future().share());
        }
    }
    if (other.valid()) {
        return other.get()->at(std::string(what));
    }
    std::shared_ptr<const Made> made;
    try {
        made = std::make_shared<const Made>(charged(path, make));
    } catch (...) {
        std::lock_guard lock(mutex_);
        promise.set_exception(std::current_exception());
        making_.erase(making);
        throw;
    }
    std::lock_guard lock(mutex_);
    promise.set_value(made);
    making_.erase(making);
    for (const auto& [kind, value] : *made) {
        std::string madeKey = fmt::format("{}\n{}", kind, stamp);
        if (entries_.contains(madeKey) || value.body->size() > cacheBytes_) {
            continue;
        }
        recent_.emplace_front(madeKey, value);
        entries_[madeKey] = recent_.begin();
        heldBytes_ += value.body->size();
    }
    while (heldBytes_ > cacheBytes_ && !recent_.empty()) {
        heldBytes_ -= recent_.back().second.body->size();
        entries_.erase(recent_.back().first);
        recent_.pop_back();
    }
    return made->at(std::string(what));
}

Reply ViewContent::listing(std::string_view folder) const {
    std::vector<FolderEntry> entries = files_.children(folder);
    JsonWriter json;
    json.beginObject().key("path").value(folder).key("entries").beginArray();
    for (const FolderEntry& e : entries) {
        json.beginObject().key("name").value(e.name);
        if (e.folder) {
            json.key("folder").value(true);
        } else {
            json.key("size").value(e.size).key("kind").value(resourceKindName(resourceKindOf(e.name)));
        }
        json.endObject();
    }
    json.endArray().endObject();
    return reply("application/json", json.take());
}

Reply ViewContent::kind(std::string_view path) const {
    timeOf(path);
    JsonWriter json;
    json.beginObject().key("path").value(path).key("kind").value(resourceKindName(resourceKindOf(path)));
    return reply("application/json", json.endObject().take());
}

Reply ViewContent::find(std::string_view query, std::size_t limit) {
    std::call_once(listedOnce_, [this] {
        files_.eachFile([this](std::string_view path, std::uint64_t size) {
            listed_.push_back({asciiLower(path), std::string(path), size});
        });
        std::sort(listed_.begin(), listed_.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
    });
    std::vector<std::string> words;
    std::string lower = asciiLower(query);
    for (std::size_t start = 0; start < lower.size();) {
        std::size_t end = std::min(lower.find(' ', start), lower.size());
        if (end > start) {
            words.push_back(lower.substr(start, end - start));
        }
        start = end + 1;
    }
    JsonWriter json;
    json.beginObject().key("paths").beginArray();
    std::size_t found = 0;
    bool more = false;
    for (const Listed& file : listed_) {
        bool all = std::all_of(words.begin(), words.end(),
                               [&](const std::string& w) { return file.lower.find(w) != std::string::npos; });
        if (!all) {
            continue;
        }
        if (found == limit) {
            more = true;
            break;
        }
        ++found;
        json.beginObject().key("path").value(file.path).key("size").value(file.size);
        json.key("kind").value(resourceKindName(resourceKindOf(file.path))).endObject();
    }
    json.endArray().key("more").value(more).endObject();
    return reply("application/json", json.take());
}

Reply ViewContent::model(std::string_view path, std::string_view what) {
    // What the page shows (the summary and the GLB) is made together; the downloads only when one is asked for.
    bool download = what != "glb" && what != "summary";
    return cached(what, download ? "model.download" : "model.page", path, [&](Charge& charge) {
        std::string visualPath =
            findVisual(path, [this](const std::string& file) { return files_.mtime(file).has_value(); });
        Bytes primitives = charge.read(path);
        if (!files_.mtime(visualPath)) {
            throw Error(ErrorKind::notFound, fmt::format("no visual description '{}' beside the model", visualPath),
                        std::string(path));
        }
        Bytes visual = charge.read(visualPath);
        // The element tree of the visual, the records and what is written from them: the page's GLB, or the
        // downloads' four texts together.
        std::uint64_t records = decodedModelBytes(primitives, path);
        charge.need(4 * visual.size() + (download ? 3 * records : records + records / 2));
        CapturedDiagnostics said;
        ModelView view = readModelView(Source{primitives, std::string(path)}, Source{visual, visualPath},
                                       ModelReadOptions{.diagnostics = &said, .skipUnknownFormats = true});
        Made made;
        if (download) {
            // The downloads name their textures by their paths below res/, as PNG (as `varn export --textures png`
            // writes them).
            std::string stem(stemOf(path));
            ModelOptions saved;
            saved.writer.textures.callback = [](const std::string& texture, const std::string&) {
                std::optional<std::string> p = textureResourcePath(texture);
                return p ? withPngExtension(*p) : texture;
            };
            made["download.glb"] = reply("model/gltf-binary", modelBytes(view, ModelFormat::glb, saved).main);
            ModelOptions obj;
            obj.writer.up = axes::Up::y;  // as OBJ readers take it; the COLLADA document says its own up axis
            ModelBytes texts = modelBytes(view, ModelFormat::obj, obj, platform::pathFromUtf8(stem + ".obj"));
            made["obj"] = reply("text/plain; charset=utf-8", std::move(texts.main));
            made["mtl"] = reply("text/plain; charset=utf-8", std::move(texts.beside));
            made["dae"] = reply("model/vnd.collada+xml", modelBytes(view, ModelFormat::dae).main);
            return made;
        }

        JsonWriter json;
        json.beginObject().key("path").value(path).key("visual").value(visualPath);
        ModelCounts counts = countModel(view);
        std::uint64_t groups = 0;
        std::vector<std::string_view> formats;
        for (const RenderSetView& set : view.renderSets) {
            groups += set.groups.size();
            bool listed = std::find(formats.begin(), formats.end(), set.vertexFormat) != formats.end();
            if (!set.vertexFormat.empty() && !listed) {
                formats.push_back(set.vertexFormat);
            }
        }
        json.key("vertices").value(counts.vertices).key("triangles").value(counts.triangles);
        json.key("groupCount").value(groups);
        json.key("renderSets").value(static_cast<std::uint64_t>(view.renderSets.size()));
        json.key("vertexFormats").beginArray();
        for (std::string_view f : formats) {
            json.value(f);
        }
        json.endArray().key("groups").beginArray();
        for (std::size_t s = 0; s < view.renderSets.size(); ++s) {
            for (std::size_t g = 0; g < view.renderSets[s].groups.size(); ++g) {
                const GroupView& group = view.renderSets[s].groups[g];
                json.beginObject().key("set").value(static_cast<std::uint64_t>(s));
                json.key("group").value(static_cast<std::uint64_t>(g));
                json.key("vertexFormat").value(view.renderSets[s].vertexFormat);
                json.key("vertices").value(static_cast<std::uint64_t>(group.vertices.size()));
                json.key("triangles").value(static_cast<std::uint64_t>(group.indices.size() / 3));
                json.key("material");
                materialJson(json, group.material,
                             [this](const std::string& texture) { return files_.mtime(texture).has_value(); });
                json.endObject();
            }
        }
        json.endArray();
        json.key("boundingBox").beginArray();
        for (const std::vector<double>& corner : view.boundingBox) {
            json.beginArray();
            for (double v : corner) {
                json.value(v);
            }
            json.endArray();
        }
        json.endArray();
        warningsJson(json, said);
        json.endObject();

        made["summary"] = reply("application/json", json.take());
        ModelOptions page;
        page.writer.textures.callback = [this](const std::string& texture, const std::string&) {
            return pageTexture(texture, nullptr);
        };
        made["glb"] = reply("model/gltf-binary", modelBytes(view, ModelFormat::glb, page).main);
        return made;
    });
}

Reply ViewContent::object(std::string_view path) {
    return cached("object", "object", path, [&](Charge& charge) {
        CapturedDiagnostics said;
        // Levels are resources of the same files: a parent names a .model without its extension.
        auto there = [&](const std::string& file) { return files_.mtime(file).has_value(); };
        ModelLevel first{std::string(path), readModelFile(charge.read(path), path)};
        std::vector<ModelLevel> levels = modelChain(
            std::move(first),
            [&](const std::string& resource) -> std::optional<std::pair<std::string, Bytes>> {
                std::optional<std::string> file = resourcePath(resource + ".model");
                if (!file || !there(*file)) {
                    return std::nullopt;
                }
                return std::pair<std::string, Bytes>(*file, charge.read(*file));
            },
            &said);
        JsonWriter json;
        json.beginObject().key("path").value(path).key("levels").beginArray();
        for (const ModelLevel& level : levels) {
            std::optional<std::string> primitives;
            for (const char* ext : {".primitives_processed", ".primitives"}) {
                std::optional<std::string> file =
                    level.model.visual ? resourcePath(*level.model.visual + ext) : std::nullopt;
                if (!primitives && file && there(*file)) {
                    primitives = file;
                }
            }
            json.beginObject().key("path").value(level.name).key("visual").value(level.model.visual);
            json.key("parent").value(level.model.parent).key("extent").value(level.model.extent);
            json.key("primitives").value(primitives).endObject();
        }
        json.endArray();
        warningsJson(json, said);
        json.endObject();
        Made made;
        made["object"] = reply("application/json", json.take());
        return made;
    });
}

Reply ViewContent::texture(std::string_view path, std::string_view what) {
    return cached(what, "texture", path, [&](Charge& charge) {
        Bytes bytes = charge.read(path);
        // A PNG is served as it is; a DDS becomes pixels, then a PNG of those pixels stored (a little more than them).
        std::uint64_t pixels = endsWith(path, ".png") ? 0 : decodedDdsBytes(bytes);
        charge.need(pixels == 0 ? bytes.size() : 2 * pixels + pixels / 16 + 4096);
        Made made;
        JsonWriter json;
        json.beginObject().key("path").value(path);
        if (endsWith(path, ".png")) {
            PngSize size = pngSize(bytes, path);
            json.key("format").value("PNG").key("width").value(size.width).key("height").value(size.height);
            json.key("warnings").beginArray().endArray();
            made["png"] = reply("image/png", std::string(asText(bytes)));
        } else {
            CapturedDiagnostics said;
            Image image = readDds(bytes, path, &said);
            json.key("format").value(image.format).key("width").value(image.width).key("height").value(image.height);
            json.key("channels").value(image.channels);
            json.key("warnings").beginArray();
            for (const CapturedDiagnostics::Warning& w : said.warnings()) {
                json.value(w.message);
            }
            json.endArray();
            // Stored, not compressed: a large texture's PNG is made some twenty times as fast, and the page is near.
            made["png"] = reply("image/png", encodePng(image, {.compression = PngCompression::none}));
        }
        made["summary"] = reply("application/json", json.endObject().take());
        return made;
    });
}

Reply ViewContent::xml(std::string_view path) {
    return cached("xml", "xml", path, [&](Charge& charge) {
        Bytes bytes = charge.read(path);
        charge.need(16 * bytes.size());
        Made made;
        made["xml"] = reply("text/plain; charset=utf-8", toXmlText(readXml(Source{bytes, std::string(path)})));
        return made;
    });
}

Reply ViewContent::space(std::string_view path, std::string_view what) {
    return cached(fmt::format("space.{}", what), "space", path, [&](Charge& charge) {
        Bytes bytes = charge.read(path);
        charge.need(16 * bytes.size());
        CapturedDiagnostics said;
        MapSpace space = readSpace(Source{bytes, std::string(path)}, {.debug = 0, .diagnostics = &said});
        std::set<std::string> missing;
        MapSceneOptions options;
        options.game = files_.packages();
        options.textures.callback = [&](const std::string& texture, const std::string&) {
            return pageTexture(texture, &missing);
        };
        options.diagnostics = &said;
        MapSceneSummary held;
        Made made;
        made["space.glb"] = reply("model/gltf-binary", mapSceneGlb(space, options, &held));
        JsonWriter json;
        json.beginObject().key("path").value(path);
        json.key("models").value(held.models).key("unplacedModels").value(held.unplacedModels);
        json.key("modelNodes").value(held.modelNodes).key("meshes").value(held.meshes);
        json.key("groupsLeftOut").value(held.groupsLeftOut).key("treeNodes").value(held.treeNodes);
        json.key("treesWithoutMesh").value(held.treesWithoutMesh).key("water").value(held.water);
        json.key("decals").value(held.decals);
        json.key("missingTextures").beginArray();
        for (const std::string& texture : missing) {
            json.value(texture);
        }
        json.endArray();
        warningsJson(json, said);
        made["space.summary"] = reply("application/json", json.endObject().take());
        return made;
    });
}

Reply ViewContent::tree(std::string_view path, std::string_view what) {
    return cached(fmt::format("tree.{}", what), "tree", path, [&](Charge& charge) {
        Bytes bytes = charge.read(path);
        charge.need(16 * bytes.size());
        Tree tree = readTree(Source{bytes, std::string(path)});
        std::set<std::string> missing;
        TreeGltfOptions options;
        options.textures.callback = [&](const std::string& texture, const std::string&) {
            return pageTexture(texture, &missing);
        };
        Made made;
        made["tree.glb"] = reply("model/gltf-binary", treeGlb(tree, options));
        JsonWriter json;
        json.beginObject().key("path").value(path).key("parts").beginArray();
        for (const trees::TreeObject& part : tree.objects) {
            json.beginObject().key("name").value(part.name);
            json.key("vertices").value(static_cast<std::uint64_t>(part.vertices.size()));
            json.key("lods").value(static_cast<std::uint64_t>(part.indices.size()));
            json.key("textures").beginArray();
            for (const std::string& texture : part.textures) {
                json.bytes(texture.substr(0, texture.find('\0')));
            }
            json.endArray().endObject();
        }
        json.endArray().key("missingTextures").beginArray();
        for (const std::string& texture : missing) {
            json.value(texture);
        }
        json.endArray();
        made["tree.summary"] = reply("application/json", json.endObject().take());
        return made;
    });
}

}  // namespace varn::view
