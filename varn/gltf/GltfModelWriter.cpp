#include "varn/gltf/GltfModelWriter.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/gltf/detail/GltfBuffer.hpp"
#include "varn/gltf/detail/GltfDocument.hpp"
#include "varn/gltf/detail/GltfOptimize.hpp"
#include "varn/gltf/detail/GltfScene.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

namespace varn {

namespace {

namespace fs = std::filesystem;
using gltf::detail::GroupGeometry;

constexpr int maxNodeDepth = 256;

struct NodeOut {
    std::string name;
    std::optional<std::size_t> mesh;
    gltf::detail::NodeTransform transform;
    std::vector<std::size_t> children;
};

gltf::detail::MaterialOptions materialOptions(const GltfOptions& options, const std::string& filename) {
    gltf::detail::MaterialOptions out;
    out.textureBase = options.writer.textureBase;
    out.textureCallback = options.writer.textureCallback;
    out.embedTextures = options.embedTextures;
    out.textureFolder = options.textureFolder.empty() ? fs::path(filename).parent_path() : options.textureFolder;
    out.textureFile = options.textureFile;
    out.diagnostics = options.diagnostics;
    return out;
}

// The material's "extras": what the visual says of it that glTF has no place for, under "varn". A material made
// without a visual (by Python, by an import) lists the properties its fields hold.
std::string materialExtras(const Material& m) {
    JsonWriter json;
    json.beginObject().key("varn").beginObject();
    for (auto [key, value] : {std::pair{"identifier", &m.identifier}, std::pair{"fx", &m.fx},
                              std::pair{"collisionFlags", &m.collisionFlags},
                              std::pair{"materialKind", &m.materialKind}}) {
        if (*value) {
            json.key(key).value(**value);
        }
    }
    auto property = [&json](std::string_view name, std::string_view type, std::string_view value) {
        json.beginObject().key("name").value(name).key("type").value(type).key("value").value(value).endObject();
    };
    json.key("properties").beginArray();
    if (!m.properties.empty()) {
        for (const MaterialProperty& p : m.properties) {
            property(p.name, p.type, p.value);
        }
    } else {
        for (const TextureSlot& slot : textureSlots) {
            if (const auto& path = m.*slot.path; path) {
                property(slot.kind, "Texture", *path);
            }
        }
        if (m.doubleSided) {
            property("doubleSided", "Bool", *m.doubleSided != 0 ? "true" : "false");
        }
        if (m.alphaReference) {
            property("alphaReference", "Int", std::to_string(*m.alphaReference));
        }
    }
    json.endArray().endObject().endObject();
    return json.take();
}

// Everything of one output but the bytes of the buffer, decided and checked before any file is touched.
class Plan {
public:
    // Model: a Primitive or a ModelView.
    template <typename Model>
    Plan(const Model& primitive, const std::string& filename, const GltfOptions& options)
        : options_(options), materials_(materialOptions(options, filename)) {
        geometryOptions_.normals = options.writer.normals;
        geometryOptions_.uv = options.writer.uv;
        geometryOptions_.cleanFaces = options.writer.cleanFaces;
        geometryOptions_.scale = options.writer.scale.value_or(std::array<double, 3>{1.0, 1.0, 1.0});

        nodes_.push_back({fs::path(filename).stem().string(), std::nullopt, {}, {}});
        for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
            const auto& groups = primitive.renderSets[r].groups;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                addGroup(groups[g], fmt::format("set_{}_group_{}", r, g));
            }
        }
        for (const auto& entry : primitive.nodes) {
            std::size_t index = addNode(entry.key, entry.value, 0);  // grows nodes_: no reference held across it
            nodes_[0].children.push_back(index);
        }
        materials_.layoutImages(bufferBytes_);
    }

    gltf::detail::Output output() const {
        return {[this](const std::string& bufferUri) { return json(bufferUri); }, bufferBytes_,
                [this](const gltf::detail::Sink& sink) { writeBuffer(sink); }};
    }

private:
    std::string json(const std::string& bufferUri) const;

    void writeBuffer(const gltf::detail::Sink& sink) const {
        gltf::detail::writeGroups(groups_, geometryOptions_, sink);
        materials_.writeImages(sink);
    }

    template <typename Group>
    void addGroup(const Group& group, std::string name) {
        GroupGeometry geometry = gltf::detail::planGroup(group, name, geometryOptions_, bufferBytes_);
        NodeOut node{name, std::nullopt, {}, {}};
        if (geometry.hasMesh()) {
            node.mesh = meshCount_++;
            if (options_.writer.material) {
                materials_.add(group.material, name, geometry.has(gltf::detail::Attribute::Uv),
                               materialExtras(group.material));
            }
        }
        nodes_[0].children.push_back(nodes_.size());
        nodes_.push_back(std::move(node));
        groups_.push_back(std::move(geometry));
    }

    std::size_t addNode(const std::string& name, const SceneNode& node, int depth) {
        if (depth > maxNodeDepth) {
            throw Error(fmt::format("scene node '{}': nodes nested more than {} deep", name, maxNodeDepth));
        }
        std::size_t index = nodes_.size();
        nodes_.push_back({name, std::nullopt, gltf::detail::nodeTransform(node.transform), {}});
        if (const std::string& why = nodes_.back().transform.replaced; !why.empty()) {
            diagnostics().warning(fmt::format("scene node '{}': {} in its transform; the identity is written instead",
                                            name, why));
        }
        for (const auto& child : node.children) {
            std::size_t childIndex = addNode(child.key, child.value, depth + 1);
            nodes_[index].children.push_back(childIndex);
        }
        return index;
    }

    Diagnostics& diagnostics() const {
        return options_.diagnostics != nullptr ? *options_.diagnostics : Diagnostics::standard();
    }

    const GltfOptions& options_;
    gltf::detail::GeometryOptions geometryOptions_;
    gltf::detail::Materials materials_;
    std::vector<GroupGeometry> groups_;
    std::vector<NodeOut> nodes_;
    std::size_t meshCount_ = 0;
    std::size_t bufferBytes_ = 0;
};

std::string Plan::json(const std::string& bufferUri) const {
    JsonWriter json;
    json.beginObject();
    gltf::detail::writeAsset(json, materials_.extensions());

    json.key("scene").value(0);
    json.key("scenes").beginArray().beginObject().key("nodes").beginArray().value(0).endArray().endObject().endArray();

    json.key("nodes").beginArray();
    for (const NodeOut& node : nodes_) {
        json.beginObject().key("name").value(node.name);
        if (node.mesh) {
            json.key("mesh").value(static_cast<std::uint64_t>(*node.mesh));
        }
        auto numbers = [&json](const char* key, const auto& values) {
            if (values) {
                json.key(key).beginArray();
                for (double v : *values) {
                    json.value(v);
                }
                json.endArray();
            }
        };
        numbers("translation", node.transform.translation);
        numbers("rotation", node.transform.rotation);
        numbers("scale", node.transform.scale);
        if (!node.children.empty()) {
            json.key("children").beginArray();
            for (std::size_t child : node.children) {
                json.value(static_cast<std::uint64_t>(child));
            }
            json.endArray();
        }
        json.endObject();
    }
    json.endArray();

    gltf::detail::Accessors accessors;
    if (meshCount_ > 0) {
        json.key("meshes").beginArray();
        std::size_t materialIndex = 0;
        for (const GroupGeometry& geometry : groups_) {
            if (!geometry.hasMesh()) {
                continue;
            }
            json.beginObject().key("name").value(geometry.name);
            json.key("primitives").beginArray().beginObject();
            accessors.primitive(json, geometry);
            if (options_.writer.material) {
                json.key("material").value(static_cast<std::uint64_t>(materialIndex++));
            }
            json.endObject().endArray().endObject();
        }
        json.endArray();
    }
    materials_.write(json, accessors);
    accessors.write(json);
    if (bufferBytes_ > 0) {
        json.key("buffers")
            .beginArray()
            .beginObject()
            .key("byteLength")
            .value(static_cast<std::uint64_t>(bufferBytes_));
        if (!bufferUri.empty()) {
            json.key("uri").value(gltf::detail::uriOf(bufferUri));
        }
        json.endObject().endArray();
    }
    json.endObject();
    return json.take();
}

}  // namespace

GltfModelWriter::GltfModelWriter(const GltfOptions& options)
    : ModelWriter(options.writer),
      binary(options.binary),
      embedTextures(options.embedTextures),
      textureFolder(options.textureFolder),
      textureFile(options.textureFile),
      diagnostics(options.diagnostics),
      optimize(options.optimize) {}

GltfOptions GltfModelWriter::options() const {
    GltfOptions out;
    out.writer.material = material;
    out.writer.normals = normals;
    out.writer.uv = uv;
    out.writer.textureBase = textureBase;
    out.writer.textureCallback = textureCallback;
    out.writer.compress = compress;
    out.writer.scale = scale;
    out.writer.cleanFaces = cleanFaces;
    out.binary = binary;
    out.embedTextures = embedTextures;
    out.textureFolder = textureFolder;
    out.textureFile = textureFile;
    out.diagnostics = diagnostics;
    out.optimize = optimize;
    return out;
}

GltfModelWriter::Content GltfModelWriter::build(const Primitive& primitive, const std::string& filename) const {
    GltfOptions o = options();
    Plan plan(primitive, filename, o);
    gltf::detail::Output output = plan.output();
    Content out;
    std::string bufferUri =
        binary || output.bufferBytes == 0 ? std::string() : fs::path(filename).stem().string() + ".bin";
    out.json = output.json(bufferUri);
    out.buffer.reserve(output.bufferBytes);
    output.buffer([&out](std::string_view bytes) { out.buffer.append(bytes); });
    if (optimize) {
        std::string uri = binary ? std::string() : fs::path(filename).stem().string() + ".bin";
        gltf::detail::OptimizedGltf optimized = gltf::detail::optimizeGltf(out.json, out.buffer, uri);
        out.json = std::move(optimized.json);
        out.buffer = std::move(optimized.buffer);
    }
    return out;
}

WrittenFiles GltfModelWriter::write(const Primitive& primitive, const std::string& filename,
                                    const std::optional<std::string>& filename_material) {
    (void)filename_material;
    GltfOptions o = options();
    try {
        if (optimize) {
            Content content = build(primitive, filename);
            gltf::detail::Output output = gltf::detail::memoryOutput(content.json, content.buffer, binary);
            return gltf::detail::writeOutput(output, filename, binary);
        }
        Plan plan(primitive, filename, o);
        return gltf::detail::writeOutput(plan.output(), filename, binary);
    } catch (const Error& error) {
        throw error.withFile(filename);
    }
}

WrittenFiles GltfModelWriter::writeView(const ModelView& model, const std::string& filename,
                                        const std::optional<std::string>& filename_material) {
    if (optimize) {
        return write(model.toPrimitive(), filename, filename_material);
    }
    GltfOptions o = options();
    try {
        Plan plan(model, filename, o);
        return gltf::detail::writeOutput(plan.output(), filename, binary);
    } catch (const Error& error) {
        throw error.withFile(filename);
    }
}

WrittenFiles writeGltf(const Primitive& primitive, const std::filesystem::path& path, const GltfOptions& options) {
    GltfModelWriter writer(options);
    return writer.write(primitive, path.string());
}

GltfModelWriter::Content gltfContent(const Primitive& primitive, const std::filesystem::path& path,
                                     const GltfOptions& options) {
    return GltfModelWriter(options).build(primitive, path.string());
}

}  // namespace varn
