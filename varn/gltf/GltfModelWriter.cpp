#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/core/Platform.hpp"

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
#include <cmath>
#include <limits>
#include <map>

namespace varn {

namespace {

namespace fs = std::filesystem;
using gltf::detail::GroupGeometry;

// Bounds the recursion of addNode. Top-level scene nodes have depth 0, so depth 256 is still
// accepted and 257 throws.
constexpr int maxNodeDepth = 256;

struct NodeOut {
    std::string name;
    std::optional<std::size_t> mesh;
    gltf::detail::NodeTransform transform;
    std::vector<std::size_t> children;
    std::optional<std::size_t> skin;
    std::string extras;  // a JSON object, empty for none
};

// One glTF mesh: a render set's groups that have triangles, each a primitive.
struct MeshOut {
    std::string name;
    std::size_t renderSet = 0;
    std::vector<std::size_t> groups;  // indices into the plan's groups, in the set's order
    std::vector<std::size_t> groupNumbers;  // each one's number in its render set
    std::string extras;
};

// A render set as a glTF skin: its joints (node indices, in the order of the set's nodes, each once) and their
// inverse bind matrices (column-major, glTF's axes) in the buffer.
struct SkinOut {
    std::string name;
    std::vector<std::size_t> joints;
    std::vector<std::array<double, 16>> inverseBind;
    std::size_t offset = 0;
};

using Matrix = std::array<double, 16>;  // column-major, as glTF stores matrices

Matrix times(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            double sum = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                sum += a[k * 4 + r] * b[c * 4 + k];
            }
            out[c * 4 + r] = sum;
        }
    }
    return out;
}

// The matrix a node's translation, rotation and scale make (T R S), as a glTF reader makes it.
Matrix matrixOf(const gltf::detail::NodeTransform& t) {
    std::array<double, 4> q = t.rotation.value_or(std::array<double, 4>{0, 0, 0, 1});
    std::array<double, 3> s = t.scale.value_or(std::array<double, 3>{1, 1, 1});
    std::array<double, 3> p = t.translation.value_or(std::array<double, 3>{0, 0, 0});
    double x = q[0], y = q[1], z = q[2], w = q[3];
    std::array<double, 9> r{1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                            2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                            2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Matrix out{};
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t k = 0; k < 3; ++k) {
            out[c * 4 + k] = r[c * 3 + k] * s[c];
        }
    }
    out[12] = p[0];
    out[13] = p[1];
    out[14] = p[2];
    out[15] = 1;
    return out;
}

// The inverse of an affine matrix (the last row 0 0 0 1), by the adjugate of its 3x3 part; a flat one (which
// no node transform written makes) gives the identity.
Matrix inverseOf(const Matrix& m) {
    auto a = [&m](std::size_t row, std::size_t column) { return m[column * 4 + row]; };
    std::array<double, 9> adj{};  // row-major
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            // The cofactor of (c, r), for the transpose.
            std::size_t r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            adj[r * 3 + c] = a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
        }
    }
    double det = a(0, 0) * adj[0] + a(0, 1) * adj[3] + a(0, 2) * adj[6];
    Matrix out{};
    if (det == 0 || !std::isfinite(det)) {
        out[0] = out[5] = out[10] = out[15] = 1;
        return out;
    }
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[c * 4 + r] = adj[r * 3 + c] / det;
        }
    }
    for (std::size_t r = 0; r < 3; ++r) {
        out[12 + r] = -(out[r] * m[12] + out[4 + r] * m[13] + out[8 + r] * m[14]);
    }
    out[15] = 1;
    return out;
}

// The material's "extras": what the visual says of it that glTF has no place for, under "varn", its properties as
// its fields now say (a material made without a visual, by Python or an import, lists what its fields hold).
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
    json.key("properties").beginArray();
    for (const MaterialProperty& p : currentProperties(m)) {
        json.beginObject().key("name").value(p.name).key("type").value(p.type).key("value").value(p.value);
        json.endObject();
    }
    json.endArray().endObject().endObject();
    return json.take();
}

// Everything of one output but the bytes of the buffer, decided and checked before any file is touched.
class Plan {
public:
    // Model: a Primitive or a ModelView.
    template <typename Model>
    Plan(const Model& primitive, const std::string& filename, const GltfOptions& options) : Plan(filename, options) {
        addModel(primitive, 0, "");
        finish();
        box_ = primitive.boundingBox;
    }

    // Every level under a node of its own below the model's node; the first level's bounding box.
    Plan(const std::vector<GltfLevel>& levels, const std::string& filename, const GltfOptions& options)
        : Plan(filename, options) {
        for (const GltfLevel& level : levels) {
            std::size_t node = nodes_.size();
            NodeOut out;
            out.name = level.name;
            out.extras = level.extras;
            nodes_.push_back(std::move(out));
            worlds_.resize(nodes_.size(), identity());
            nodes_[0].children.push_back(node);
            nodeIndex_.clear();  // a level's sets find the nodes of their own level
            addModel(*level.model, node, level.name + "_");
        }
        finish();
        if (!levels.empty()) {
            box_ = levels.front().model->boundingBox;
        }
    }

    // Both callbacks capture this, so the Plan must outlive the Output and stay where it is until
    // writing is done.
    gltf::detail::Output output() const {
        return {[this](const std::string& bufferUri) { return json(bufferUri); }, bufferBytes_,
                [this](const gltf::detail::Sink& sink) { writeBuffer(sink); }};
    }

private:
    // The options and the model's node, named after the output file: what every plan starts from.
    Plan(const std::string& filename, const GltfOptions& options)
        : options_(options),
          geometryOptions_(geometryOptions(options)),
          materials_(gltf::detail::materialOptionsFor(options.writer.textures, platform::pathFromUtf8(filename),
                                                      options.embedTextures, options.diagnostics)) {
        nodes_.push_back(
            {platform::utf8(platform::pathFromUtf8(filename).stem()), std::nullopt, {}, {}, std::nullopt, {}});
    }

    std::string json(const std::string& bufferUri) const;

    static Matrix identity() { return Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

    void writeBuffer(const gltf::detail::Sink& sink) const {
        gltf::detail::writeGroups(groups_, geometryOptions_, sink);
        for (const SkinOut& skin : skins_) {
            std::vector<float> values;
            for (const Matrix& m : skin.inverseBind) {
                for (double v : m) {
                    values.push_back(static_cast<float>(v));
                }
            }
            sink(std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
        }
        materials_.writeImages(sink);
    }

    // A model's node tree under the node `under` and its render sets; names of meshes and groups begin with
    // prefix.
    template <typename Model>
    void addModel(const Model& primitive, std::size_t under, const std::string& prefix) {
        prefix_ = prefix;
        modelNode_ = under;
        for (const auto& entry : primitive.nodes) {
            std::size_t index = addNode(entry.key, entry.value, 0, worlds_.empty() ? identity() : worlds_[under]);
            nodes_[under].children.push_back(index);
        }
        for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
            addRenderSet(primitive.renderSets[r], r);
        }
    }

    void finish() {
        for (SkinOut& skin : skins_) {
            skin.offset = bufferBytes_;
            bufferBytes_ += skin.inverseBind.size() * 64;
        }
        materials_.layoutImages(bufferBytes_);
    }

    // A render set: its groups' geometry, one mesh of them, and the node that shows it: a skin's at the top, a
    // rigid set's under the node it is bound to (so it moves with that node), else under the model's node.
    template <typename Set>
    void addRenderSet(const Set& set, std::size_t r) {
        MeshOut mesh;
        mesh.name = fmt::format("{}set_{}", prefix_, r);
        mesh.renderSet = r;
        bool skinned = false;
        int maxBone = -1;
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const auto& group = set.groups[g];
            std::string name = fmt::format("{}set_{}_group_{}", prefix_, r, g);
            GroupGeometry geometry = gltf::detail::planGroup(group, name, geometryOptions_, bufferBytes_);
            if (geometry.hasMesh()) {
                if (options_.writer.material) {
                    materials_.add(group.material, name, geometry.has(gltf::detail::Attribute::Uv),
                                   materialExtras(group.material));
                }
                skinned = skinned || geometry.has(gltf::detail::Attribute::Joints);
                maxBone = std::max(maxBone, geometry.maxBone);
                mesh.groups.push_back(groups_.size());
                mesh.groupNumbers.push_back(g);
            }
            groups_.push_back(std::move(geometry));
        }
        if (mesh.groups.empty()) {
            return;
        }
        mesh.extras = meshExtras(set, r);

        std::optional<std::size_t> skin;
        if (skinned) {
            skin = addSkin(set, r, maxBone, mesh.groups);
        }
        std::size_t parent = modelNode_;
        if (!skin && !set.nodes.empty() && !set.treatAsWorldSpaceObject.value_or(false)) {
            if (std::optional<std::size_t> bound = findNode(set.nodes.front())) {
                parent = *bound;
            } else {
                diagnostics().warning(fmt::format("render set {}: node '{}' is not in the node tree; its mesh hangs "
                                                  "from the model's node",
                                                  r, set.nodes.front().value_or("")));
            }
        }
        std::size_t node = nodes_.size();
        nodes_.push_back({mesh.name, meshes_.size(), {}, {}, skin, {}});
        if (skin) {
            topNodes_.push_back(node);  // a skinned mesh ignores the transforms above it
        } else {
            nodes_[parent].children.push_back(node);
        }
        meshes_.push_back(std::move(mesh));
    }

    // The skin of a skinned render set, or nothing (with a warning) when its bones cannot be joints: a node name
    // the tree does not have, or a vertex weighing a bone past the set's node list.
    template <typename Set>
    std::optional<std::size_t> addSkin(const Set& set, std::size_t r, int maxBone,
                                       const std::vector<std::size_t>& groups) {
        auto refuse = [&](const std::string& why) {
            diagnostics().warning(fmt::format("render set {}: {}; written without a skin", r, why));
            return std::nullopt;
        };
        if (set.nodes.empty() || set.nodes.size() > 256) {
            return refuse(fmt::format("{} bone nodes", set.nodes.size()));
        }
        if (maxBone >= 0 && static_cast<std::size_t>(maxBone) >= set.nodes.size()) {
            return refuse(fmt::format("a vertex weighs bone {} of its {} nodes", maxBone, set.nodes.size()));
        }
        SkinOut skin;
        skin.name = fmt::format("{}set_{}", prefix_, r);
        std::vector<std::uint8_t> jointOf;
        for (const std::optional<std::string>& name : set.nodes) {
            std::optional<std::size_t> node = findNode(name);
            if (!node) {
                return refuse(fmt::format("node '{}' is not in the node tree", name.value_or("")));
            }
            // A node named twice is one joint.
            auto known = std::find(skin.joints.begin(), skin.joints.end(), *node);
            jointOf.push_back(static_cast<std::uint8_t>(known - skin.joints.begin()));
            if (known == skin.joints.end()) {
                skin.joints.push_back(*node);
                skin.inverseBind.push_back(inverseOf(worlds_[*node]));
            }
        }
        for (std::size_t g : groups) {
            if (groups_[g].has(gltf::detail::Attribute::Joints)) {
                groups_[g].joints = jointOf;
            }
        }
        skins_.push_back(std::move(skin));
        return skins_.size() - 1;
    }

    // The node a render set names: the first of that identifier in the tree, as written or trimmed.
    std::optional<std::size_t> findNode(const std::optional<std::string>& name) const {
        if (!name) {
            return std::nullopt;
        }
        for (std::string_view key : {std::string_view(*name), trimmed(*name)}) {
            if (auto found = nodeIndex_.find(std::string(key)); found != nodeIndex_.end()) {
                return found->second;
            }
        }
        return std::nullopt;
    }

    static std::string_view trimmed(std::string_view text) {
        const char* blank = " \t\r\n";
        std::size_t first = text.find_first_not_of(blank);
        if (first == std::string_view::npos) {
            return {};
        }
        return text.substr(first, text.find_last_not_of(blank) - first + 1);
    }

    template <typename Set>
    static std::string meshExtras(const Set& set, std::size_t r) {
        JsonWriter json;
        json.beginObject().key("varn").beginObject();
        json.key("renderSet").value(static_cast<std::uint64_t>(r));
        if (!set.vertexFormat.empty()) {
            json.key("vertexFormat").value(set.vertexFormat);
        }
        json.key("streams").beginArray();
        for (const std::string& stream : set.streams) {
            json.value(stream);
        }
        json.endArray();
        json.key("nodes").beginArray();
        for (const std::optional<std::string>& node : set.nodes) {
            json.value(node);
        }
        json.endArray();
        if (set.treatAsWorldSpaceObject) {
            json.key("treatAsWorldSpaceObject").value(*set.treatAsWorldSpaceObject);
        }
        json.endObject().endObject();
        return json.take();
    }

    std::size_t addNode(const std::string& name, const SceneNode& node, int depth, const Matrix& parentWorld) {
        if (depth > maxNodeDepth) {
            throw Error(ErrorKind::limit,
                        fmt::format("scene node '{}': nodes nested more than {} deep", name, maxNodeDepth));
        }
        std::size_t index = nodes_.size();
        JsonWriter extras;
        extras.beginObject().key("varn").beginObject().key("identifier").value(name).endObject().endObject();
        nodes_.push_back({name, std::nullopt, gltf::detail::nodeTransform(node.transform), {}, std::nullopt,
                          extras.take()});
        if (const std::string& why = nodes_.back().transform.replaced; !why.empty()) {
            diagnostics().warning(fmt::format("scene node '{}': {} in its transform; the identity is written instead",
                                            name, why));
        }
        Matrix world = times(parentWorld, matrixOf(nodes_.back().transform));
        worlds_.resize(nodes_.size(), identity());
        worlds_[index] = world;
        nodeIndex_.emplace(name, index);  // the first node of a name is the one render sets find
        for (const auto& child : node.children) {
            std::size_t childIndex = addNode(child.key, child.value, depth + 1, world);
            nodes_[index].children.push_back(childIndex);
        }
        return index;
    }

    Diagnostics& diagnostics() const {
        return options_.diagnostics != nullptr ? *options_.diagnostics : Diagnostics::standard();
    }

    static gltf::detail::GeometryOptions geometryOptions(const GltfOptions& options) {
        gltf::detail::GeometryOptions geometry;
        geometry.normals = options.writer.normals;
        geometry.uv = options.writer.uv;
        geometry.cleanFaces = options.writer.cleanFaces;
        geometry.scale = options.writer.scale.value_or(std::array<double, 3>{1.0, 1.0, 1.0});
        return geometry;
    }

    const GltfOptions& options_;
    gltf::detail::GeometryOptions geometryOptions_;
    gltf::detail::Materials materials_;
    std::vector<GroupGeometry> groups_;
    std::vector<NodeOut> nodes_;
    std::vector<Matrix> worlds_;  // of the tree's nodes, by node index
    std::map<std::string, std::size_t> nodeIndex_;
    std::vector<std::size_t> topNodes_;  // beside the model's node in the scene
    std::vector<MeshOut> meshes_;
    std::vector<SkinOut> skins_;
    std::array<std::vector<double>, 2> box_;
    std::size_t bufferBytes_ = 0;
    std::string prefix_;         // of the model being added: "" for one model, "lod1_" for a level
    std::size_t modelNode_ = 0;  // where its unbound meshes hang
};

std::string Plan::json(const std::string& bufferUri) const {
    JsonWriter json;
    json.beginObject();
    gltf::detail::writeAsset(json, materials_.extensions());

    json.key("scene").value(0);
    json.key("scenes").beginArray().beginObject().key("nodes").beginArray().value(0);
    for (std::size_t node : topNodes_) {
        json.value(static_cast<std::uint64_t>(node));
    }
    json.endArray();
    json.key("extras").beginObject().key("varn").beginObject().key("boundingBox").beginArray();
    for (const std::vector<double>& corner : box_) {
        json.beginArray();
        for (double v : corner) {
            json.value(v);
        }
        json.endArray();
    }
    json.endArray().endObject().endObject();
    json.endObject().endArray();

    json.key("nodes").beginArray();
    for (const NodeOut& node : nodes_) {
        json.beginObject().key("name").value(node.name);
        if (node.mesh) {
            json.key("mesh").value(static_cast<std::uint64_t>(*node.mesh));
        }
        if (node.skin) {
            json.key("skin").value(static_cast<std::uint64_t>(*node.skin));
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
        if (!node.extras.empty()) {
            json.key("extras").raw(node.extras);
        }
        json.endObject();
    }
    json.endArray();

    gltf::detail::Accessors accessors;
    if (!meshes_.empty()) {
        json.key("meshes").beginArray();
        std::size_t materialIndex = 0;
        for (const MeshOut& mesh : meshes_) {
            json.beginObject().key("name").value(mesh.name);
            json.key("primitives").beginArray();
            for (std::size_t k = 0; k < mesh.groups.size(); ++k) {
                json.beginObject();
                accessors.primitive(json, groups_[mesh.groups[k]]);
                if (options_.writer.material) {
                    json.key("material").value(static_cast<std::uint64_t>(materialIndex++));
                }
                json.key("extras").beginObject().key("varn").beginObject();
                json.key("group").value(static_cast<std::uint64_t>(mesh.groupNumbers[k]));
                json.endObject().endObject();
                json.endObject();
            }
            json.endArray();
            json.key("extras").raw(mesh.extras);
            json.endObject();
        }
        json.endArray();
    }
    if (!skins_.empty()) {
        json.key("skins").beginArray();
        for (const SkinOut& skin : skins_) {
            json.beginObject().key("name").value(skin.name);
            std::size_t matrices = accessors.add(skin.offset, skin.inverseBind.size() * 64, skin.inverseBind.size(),
                                                 gltf::detail::FLOAT, "MAT4", false, 0);
            json.key("inverseBindMatrices").value(static_cast<std::uint64_t>(matrices));
            json.key("joints").beginArray();
            for (std::size_t joint : skin.joints) {
                json.value(static_cast<std::uint64_t>(joint));
            }
            json.endArray().endObject();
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

GltfModelWriter::GltfModelWriter(const GltfOptions& options) : ModelWriter(options.writer), options_(options) {}

GltfModelWriter::Content GltfModelWriter::build(const ModelView& model, const std::string& filename) const {
    return buildFrom(model, filename);
}

GltfModelWriter::Content GltfModelWriter::build(const Primitive& primitive, const std::string& filename) const {
    return buildFrom(primitive, filename);
}

template <typename Model>
GltfModelWriter::Content GltfModelWriter::buildFrom(const Model& primitive, const std::string& filename) const {
    Plan plan(primitive, filename, options_);
    gltf::detail::Output output = plan.output();
    Content out;
    bool binary = options_.binary;
    std::string bufferUri = binary || output.bufferBytes == 0
                                ? std::string()
                                : platform::utf8(platform::pathFromUtf8(filename).stem()) + ".bin";
    out.json = output.json(bufferUri);
    out.buffer.reserve(output.bufferBytes);
    output.buffer([&out](std::string_view bytes) { out.buffer.append(bytes); });
    if (options_.optimize) {
        std::string uri = binary ? std::string() : platform::utf8(platform::pathFromUtf8(filename).stem()) + ".bin";
        gltf::detail::OptimizedGltf optimized = gltf::detail::optimizeGltf(out.json, out.buffer, uri);
        out.json = std::move(optimized.json);
        out.buffer = std::move(optimized.buffer);
    }
    return out;
}

WrittenFiles GltfModelWriter::write(const Primitive& primitive, const std::string& filename,
                                    const std::optional<std::string>& filename_material) {
    (void)filename_material;
    bool binary = options_.binary;
    try {
        if (options_.optimize) {
            Content content = build(primitive, filename);
            gltf::detail::Output output = gltf::detail::memoryOutput(content.json, content.buffer, binary);
            return gltf::detail::writeOutput(output, platform::pathFromUtf8(filename), binary);
        }
        Plan plan(primitive, filename, options_);
        return gltf::detail::writeOutput(plan.output(), platform::pathFromUtf8(filename), binary);
    } catch (const Error& error) {
        throw error.withFile(filename);
    }
}

WrittenFiles GltfModelWriter::writeView(const ModelView& model, const std::string& filename,
                                        const std::optional<std::string>& filename_material) {
    (void)filename_material;
    try {
        if (options_.optimize) {
            Content content = build(model, filename);
            gltf::detail::Output output = gltf::detail::memoryOutput(content.json, content.buffer, options_.binary);
            return gltf::detail::writeOutput(output, platform::pathFromUtf8(filename), options_.binary);
        }
        Plan plan(model, filename, options_);
        return gltf::detail::writeOutput(plan.output(), platform::pathFromUtf8(filename), options_.binary);
    } catch (const Error& error) {
        throw error.withFile(filename);
    }
}

WrittenFiles writeGltf(const Primitive& primitive, const std::filesystem::path& path, const GltfOptions& options) {
    GltfModelWriter writer(options);
    return writer.write(primitive, platform::utf8(path));
}

WrittenFiles writeGltfLevels(const std::vector<GltfLevel>& levels, const std::filesystem::path& path,
                             const GltfOptions& options) {
    try {
        Plan plan(levels, platform::utf8(path), options);
        if (!options.optimize) {
            return gltf::detail::writeOutput(plan.output(), path, options.binary);
        }
        gltf::detail::Output output = plan.output();
        std::string uri = options.binary ? std::string() : platform::utf8(path.stem()) + ".bin";
        std::string buffer;
        buffer.reserve(output.bufferBytes);
        output.buffer([&buffer](std::string_view bytes) { buffer.append(bytes); });
        gltf::detail::OptimizedGltf optimized = gltf::detail::optimizeGltf(output.json(uri), buffer, uri);
        return gltf::detail::writeOutput(gltf::detail::memoryOutput(optimized.json, optimized.buffer, options.binary),
                                         path, options.binary);
    } catch (const Error& error) {
        throw error.withFile(platform::shownPath(path));
    }
}

GltfModelWriter::Content gltfContent(const Primitive& primitive, const std::filesystem::path& path,
                                     const GltfOptions& options) {
    return GltfModelWriter(options).build(primitive, platform::utf8(path));
}

GltfModelWriter::Content gltfContent(const ModelView& model, const std::filesystem::path& path,
                                     const GltfOptions& options) {
    return GltfModelWriter(options).build(model, platform::utf8(path));
}

namespace {

template <typename Model>
std::string glbOf(const Model& model, const std::filesystem::path& path, const GltfOptions& options) {
    GltfOptions binary = options;
    binary.binary = true;
    GltfModelWriter::Content content = gltfContent(model, path, binary);
    return gltf::detail::glbBytes(gltf::detail::memoryOutput(content.json, content.buffer, true));
}

}  // namespace

std::string glbBytes(const Primitive& primitive, const std::filesystem::path& path, const GltfOptions& options) {
    return glbOf(primitive, path, options);
}

std::string glbBytes(const ModelView& model, const std::filesystem::path& path, const GltfOptions& options) {
    return glbOf(model, path, options);
}

}  // namespace varn
