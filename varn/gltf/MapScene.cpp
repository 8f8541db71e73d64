#include "varn/gltf/MapScene.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/gltf/detail/GltfBuffer.hpp"
#include "varn/gltf/detail/GltfDocument.hpp"
#include "varn/gltf/detail/GltfOptimize.hpp"
#include "varn/gltf/detail/GltfScene.hpp"
#include "varn/gltf/detail/GltfTree.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/VertexTypes.hpp"
#include "varn/package/Packages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <variant>

namespace varn {

namespace {

namespace fs = std::filesystem;
using gltf::detail::GroupGeometry;
using gltf::detail::RawPrimitive;
namespace bsmo = chunks::bsmo;
namespace bwsg = chunks::bwsg;
namespace bsma = chunks::bsma;

// The vertex format whose layout a static geometry's stride has: its type text tells the 8-8-8 packing of the
// newer formats ("set3/...") from the older 11-11-10 one; the stride-40 layout exists only in the newer.
const VertexFormat& formatFor(std::uint32_t stride, std::string_view type) {
    bool isNew = type.starts_with("set3");
    // Stride 32 needs the type text to choose between two layouts, while 37 and 40 each have a
    // single one. Any other stride falls back to the basic pair, for which encodeVertex writes
    // just the common first 24 bytes.
    switch (stride) {
        case 32:
            return isNew ? vt_SET3_XYZNUVTBPC::format : vt_XYZNUVTB::format;
        case 37:
            return vt_XYZNUVIIIWWTB::format;
        case 40:
            return vt_SET3_XYZNUVIIIWWTBPC::format;
        default:
            return isNew ? vt_SET3_XYZNUVPC::format : vt_XYZNUV::format;
    }
}

// Stores the lowest byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
// Going byte by byte also allows offsets that are not multiples of four, which the 37-byte layout
// needs.
void put32(std::byte* p, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<std::byte>((value >> (8 * k)) & 0xFF);
    }
}

// A decoded static vertex laid out again as the model reader's format stores it, so that the one vertex decoder makes
// the records: the axes, normals and tangents then match the models'. p: format.SIZE bytes.
void encodeVertex(const bwsg::vertice& v, const VertexFormat& format, std::byte* p) {
    // The first 24 bytes are alike in all the layouts. bit_cast carries the exact bits of each
    // float over, so nothing is rounded on the way through the decoder.
    put32(p, std::bit_cast<std::uint32_t>(v.x));
    put32(p + 4, std::bit_cast<std::uint32_t>(v.y));
    put32(p + 8, std::bit_cast<std::uint32_t>(v.z));
    put32(p + 12, v.n);
    put32(p + 16, std::bit_cast<std::uint32_t>(v.u));
    put32(p + 20, std::bit_cast<std::uint32_t>(v.v));
    auto bytes = [&](std::size_t at, std::initializer_list<std::uint8_t> values) {
        for (std::uint8_t value : values) {
            p[at++] = static_cast<std::byte>(value);
        }
    };
    // What follows byte 24 depends on the layout. Size 32 has two words at 24 and 28; size 37 has
    // five single bytes at 24 to 28 and then words at 29 and 33; size 40 has eight single bytes at
    // 24 to 31 and then words at 32 and 36. An absent t or bn is stored as zero, so the record
    // keeps its full length.
    switch (format.SIZE) {
        case 32:
            put32(p + 24, v.t.value_or(0));
            put32(p + 28, v.bn.value_or(0));
            break;
        case 37:
            bytes(24, {v.index_1, v.index_2, v.index_3, v.weight_1, v.weight_2});
            put32(p + 29, v.t.value_or(0));
            put32(p + 33, v.bn.value_or(0));
            break;
        case 40:
            bytes(24, {v.index_1, v.index_2, v.index_3, v.indexB_1, v.indexB_2, v.indexB_3, v.weight_1, v.weight_2});
            put32(p + 32, v.t.value_or(0));
            put32(p + 36, v.bn.value_or(0));
            break;
        default:
            break;
    }
}

// Widens the stored matrix to doubles and converts it for a glTF node. When nodeMatrix gives
// nothing, writeMatrix leaves the key out and the node stands untransformed.
std::optional<std::array<double, 16>> placement(const chunks::Matrix& m) {
    return gltf::detail::nodeMatrix(std::vector<double>(m.begin(), m.end()));
}

// How one primitive group's vertices and indices are made again when the buffer is written.
struct GroupRecipe {
    // Points into the plan's geometries_ and owns nothing, so a recipe is good only while that
    // container stays alive and unchanged.
    const std::vector<bwsg::vertice>* vertices = nullptr;
    const VertexFormat* format = nullptr;
    std::size_t firstVertex = 0;
    std::size_t vertexCount = 0;
    IndexRun indices;

    // Runs twice per accepted group, once to plan its layout and once to write it. Both runs must
    // give the same vertices and indices, or the bytes would not match the offsets and counts in
    // the JSON. The material is not set here; PrimitiveOut carries its index.
    PrimitiveGroup build() const {
        PrimitiveGroup group;
        Bytes stored(vertexCount * format->SIZE);
        for (std::size_t i = 0; i < vertexCount; ++i) {
            // Records are packed back to back, so with a size of 32 vertex 3 starts at byte 96.
            encodeVertex((*vertices)[firstVertex + i], *format, stored.data() + i * format->SIZE);
        }
        group.vertices.reserve(vertexCount);
        decodeVertices(stored.data(), vertexCount, *format, group.vertices);
        indices.appendTo(group.indices);
        return group;
    }
};

// One primitive of a glTF mesh. The raw flag decides which vector index refers to, and extras is
// finished JSON text that json() inserts unchanged; empty text means no extras key.
struct PrimitiveOut {
    bool raw = false;
    std::size_t index = 0;  // into groups_ or raws_
    std::optional<std::size_t> material;
    std::string extras;
};

// One glTF mesh, shared by all nodes that place it; its position in meshes_ is the number those
// nodes refer to.
struct MeshOut {
    std::string name;
    std::vector<PrimitiveOut> primitives;
    std::string extras;
};

void writeBox(JsonWriter& json, const char* key, const bsmo::BoundingBox& box) {
    json.key(key).beginObject().key("min").beginArray();
    for (float v : box.min) {
        json.value(v);
    }
    json.endArray().key("max").beginArray();
    for (float v : box.max) {
        json.value(v);
    }
    json.endArray().endObject();
}

// Keeps the kind of the value in JSON: a vector becomes an array, text a string, and the other
// alternatives go straight to the JsonWriter. A new alternative in PropertyValue therefore needs a
// matching value overload there or a branch here.
void writeValue(JsonWriter& json, const bsma::PropertyValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bsma::Vector>) {
                json.beginArray();
                for (float f : v) {
                    json.value(f);
                }
                json.endArray();
            } else if constexpr (std::is_same_v<T, std::string>) {
                json.value(std::string_view(v));
            } else {
                json.value(v);
            }
        },
        value);
}

bool isTextureSlot(std::string_view name) {
    return name == "diffuseMap" || name == "diffuseMap2" || name == "specularMap" || name == "normalMap";
}

// A text that names a texture file: what space materials hold beside numbers and flags.
bool looksLikeTexture(std::string_view text) {
    std::string lower = asciiLower(text);
    return lower.ends_with(".dds") || lower.ends_with(".tga") || lower.ends_with(".png");
}

// A space material as the model records hold a visual's: texture slots (".tga" read as ".dds"), doubleSided and
// alphaReference; the effect and every other property go to extras.
Material fromSpace(const bsma::Material& m, std::string& extras) {
    Material out;
    JsonWriter json;
    json.beginObject();
    if (m.fx) {
        json.key("fx").value(std::string_view(*m.fx));
    }
    json.key("properties").beginObject();
    for (const auto& entry : m.properties) {
        const std::string& name = entry.key;
        const bsma::PropertyValue& value = entry.value;
        const std::string* text = std::get_if<std::string>(&value);
        if (text != nullptr && !isTextureSlot(name) && looksLikeTexture(*text)) {
            // No glTF slot, but its texture is brought beside the scene with the others.
            out.properties.push_back({name, "Texture", *text});
        }
        if (isTextureSlot(name) && text != nullptr) {
            std::string path = texturePath(*text);
            if (name == "diffuseMap") {
                out.diffuseMap = path;
            } else if (name == "diffuseMap2") {
                out.diffuseMap2 = path;
            } else if (name == "specularMap") {
                out.specularMap = path;
            } else {
                out.normalMap = path;
            }
            if (name != "diffuseMap2") {
                continue;  // the writer keeps it; the second diffuse map has no glTF slot and stays in extras
            }
        } else if (name == "doubleSided") {
            if (const bool* flag = std::get_if<bool>(&value)) {
                out.doubleSided = *flag ? 1 : 0;
                continue;
            }
            if (const std::uint32_t* number = std::get_if<std::uint32_t>(&value)) {
                out.doubleSided = *number != 0 ? 1 : 0;
                continue;
            }
        } else if (name == "alphaReference") {
            if (const std::uint32_t* number = std::get_if<std::uint32_t>(&value)) {
                out.alphaReference = *number;
                continue;
            }
            if (const float* real = std::get_if<float>(&value); real != nullptr && std::isfinite(*real)) {
                out.alphaReference = static_cast<std::int64_t>(std::clamp(*real, -1.0f, 256.0f));
                continue;
            }
        }
        json.key(name);
        writeValue(json, value);
    }
    json.endObject().endObject();
    extras = json.take();
    return out;
}

// A quad in glTF's ground plane (x and z; its width along the stored first axis, its height along the stored
// third), centred on the origin and facing up.
RawPrimitive quad(float width, float height) {
    RawPrimitive p;
    float w = std::isfinite(width) ? width / 2 : 0.0f;
    float h = std::isfinite(height) ? height / 2 : 0.0f;
    p.attributes.push_back({"POSITION", "VEC3", {-w, 0, h, w, 0, h, w, 0, -h, -w, 0, -h}});
    p.attributes.push_back({"NORMAL", "VEC3", {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}});
    p.attributes.push_back({"TEXCOORD_0", "VEC2", {0, 1, 1, 1, 1, 0, 0, 0}});
    p.indices = {0, 1, 2, 0, 2, 3};
    return p;
}

class MapPlan {
public:
    MapPlan(const MapSpace& space, const MapSceneOptions& options, const fs::path& filename)
        : options_(options),
          sink_(options.diagnostics != nullptr ? *options.diagnostics : Diagnostics::standard()),
          materials_(gltf::detail::materialOptionsFor(options.textures, filename)) {
        geometryOptions_.normals = true;
        geometryOptions_.uv = true;
        if (space.chunks.contains("bsmo")) {
            models_ = space.getModels(true);
        }
        summary.models = models_.size();
        bool placed = false;
        for (const bsmo::Model& model : models_) {
            placed = placed || (model.matrices && !model.matrices->empty());
        }
        if (placed && space.chunks.contains("bwsg")) {
            geometries_ = space.getStaticGeometries();
        }
        if (options.trees && space.chunks.contains("sptr")) {
            trees_ = space.getTrees();
        }
        if (options.water && space.chunks.contains("bwwa")) {
            water_ = space.getWater();
        }
        if (options.decals && space.chunks.contains("wgsd")) {
            decals_ = space.getDecals();
        }

        for (std::size_t k = 0; k < models_.size(); ++k) {
            planModel(k);
        }
        planTrees();
        planWater();
        planDecals();
        materials_.layoutImages(bufferBytes_);
    }

    // Filled during planning. writeNodes takes modelNodes from it to number the nodes, so it must
    // not be changed before the JSON has been made.
    MapSceneSummary summary;

    gltf::detail::Output output() const {
        return {[this](const std::string& uri) { return json(uri); }, bufferBytes_,
                [this](const gltf::detail::Sink& sink) { writeBuffer(sink); }};
    }

private:
    // The mesh and its nodes share this name. A model without one is called by its position, such
    // as "model_7" for index 7.
    std::string modelName(std::size_t k) const {
        const bsmo::Model& model = models_[k];
        return model.name ? model.name->str() : fmt::format("model_{}", k);
    }

    // The bytes of an index geometry: its blocks that are not vertex blocks, back to back in block order.
    const Bytes* indexBytes(const std::string& name) {
        // Several groups may name the same index geometry, so its joined bytes are kept. The
        // returned pointer stays good while more entries are added, because a std::map does not
        // move its elements.
        if (auto found = indexBytes_.find(name); found != indexBytes_.end()) {
            return &found->second;
        }
        const bwsg::Geometry* geometry = geometries_.find(name);
        if (geometry == nullptr) {
            return nullptr;
        }
        Bytes bytes;
        for (const bwsg::Block& block : geometry->blocks) {
            if (const Bytes* raw = std::get_if<Bytes>(&block.data)) {
                bytes.insert(bytes.end(), raw->begin(), raw->end());
            }
        }
        return &(indexBytes_[name] = std::move(bytes));
    }

    // The recipe of a group, or the reason its geometry does not fit.
    std::variant<GroupRecipe, std::string> recipe(const bsmo::PrimitiveGroup& group) {
        const bwsg::Geometry* vertexGeometry = geometries_.find(group.vertices.str());
        if (vertexGeometry == nullptr) {
            return fmt::format("the vertex geometry '{}' is not in the static geometry", group.vertices.str());
        }
        const bwsg::Block* block = nullptr;
        for (const bwsg::Block& b : vertexGeometry->blocks) {
            if (std::holds_alternative<std::vector<bwsg::vertice>>(b.data)) {
                block = &b;  // the last vertex block, as the model decoder takes it
            }
        }
        if (block == nullptr) {
            return fmt::format("the vertex geometry '{}' has no vertex block", group.vertices.str());
        }
        const auto& vertices = std::get<std::vector<bwsg::vertice>>(block->data);
        const Bytes* stored = indexBytes(group.indicies.str());
        if (stored == nullptr) {
            return fmt::format("the index geometry '{}' is not in the static geometry", group.indicies.str());
        }
        std::string where = fmt::format("index geometry '{}'", group.indicies.str());
        ModelDecoder::IndexHeader header;
        try {
            Cursor cursor(*stored, 0, where);
            header = ModelDecoder().readIndexHeader(cursor);
        } catch (const Error& e) {
            return fmt::format("{} is no index section: {}", where, e.what());
        }
        if (group.group_index >= header.groupCount) {
            return fmt::format("{}: group_index {} is outside its {} groups", where, group.group_index,
                               header.groupCount);
        }
        GroupRange range = header.group(group.group_index);
        const std::uint64_t indexCount = header.indices.size() / header.width;
        const std::uint64_t indexEnd = range.startIndex + 3 * std::uint64_t(range.primitivesCount);
        if (indexEnd > indexCount) {
            return fmt::format("{}: group {} takes indices {} to {}, the section holds {}", where, group.group_index,
                               range.startIndex, indexEnd, indexCount);
        }
        const std::uint64_t vertexEnd = std::uint64_t(range.startVertex) + range.verticesCount;
        if (vertexEnd > vertices.size()) {
            return fmt::format("{}: group {} takes vertices {} to {}, '{}' holds {}", where, group.group_index,
                               range.startVertex, vertexEnd, group.vertices.str(), vertices.size());
        }
        GroupRecipe out;
        out.vertices = &vertices;
        out.format = &formatFor(block->stride, vertexGeometry->type);
        out.firstVertex = range.startVertex;
        out.vertexCount = range.verticesCount;
        out.indices = IndexRun(header.indices, header.width, range.startIndex, indexEnd - range.startIndex,
                               static_cast<std::int64_t>(range.startVertex));
        for (std::size_t i = 0; i < out.indices.size(); ++i) {
            std::int64_t index = out.indices[i];
            if (index < 0 || static_cast<std::uint64_t>(index) >= range.verticesCount) {
                return fmt::format("{}: index {} of group {} ({}) is outside the group's vertices {} to {}", where,
                                   range.startIndex + i, group.group_index, index + range.startVertex,
                                   range.startVertex, vertexEnd);
            }
        }
        return out;
    }

    // Plans the mesh of one model from those of its groups that fit. A group with a problem is
    // dropped with a warning and the rest carry on; a model left with no primitive gets no mesh.
    void planModel(std::size_t k) {
        const bsmo::Model& model = models_[k];
        if (!model.matrices || model.matrices->empty()) {
            ++summary.unplacedModels;
            return;
        }
        // Counted before any group is looked at, because writeNodes writes a node for each
        // placement whether or not a mesh came out.
        summary.modelNodes += model.matrices->size();
        MeshOut mesh;
        mesh.name = modelName(k);
        // The nodes of a model can share a group, and a shared one is to be written once. Groups
        // are told apart by address, so two separate groups with equal content both stay.
        std::vector<const bsmo::PrimitiveGroup*> seen;
        std::size_t g = 0;
        for (const auto& node : model.nodes) {
            for (const auto& shared : *node) {
                const bsmo::PrimitiveGroup& group = *shared;
                if (std::find(seen.begin(), seen.end(), &group) != seen.end()) {
                    continue;
                }
                seen.push_back(&group);
                // Groups that are left out use up a number too, so names keep matching the
                // warnings: when group 1 fails, group_0 and group_2 remain.
                std::size_t number = g++;
                std::variant<GroupRecipe, std::string> made = recipe(group);
                std::string name = fmt::format("{}_group_{}", mesh.name, number);
                if (const std::string* problem = std::get_if<std::string>(&made)) {
                    leaveOut(mesh.name, number, *problem);
                    continue;
                }
                const GroupRecipe& r = std::get<GroupRecipe>(made);
                GroupGeometry geometry;
                try {
                    PrimitiveGroup built = r.build();
                    // planGroup advances this copy. The real count follows only once the group is
                    // accepted, so a group that throws or has no triangle leaves no gap in the
                    // buffer.
                    std::size_t offset = bufferBytes_;
                    geometry = gltf::detail::planGroup(built, name, geometryOptions_, offset);
                    // The planned group is a local that ends with this block, so the pointer to it
                    // is cleared; writeBuffer sets it again to a freshly built group.
                    geometry.group = nullptr;
                    if (!geometry.hasMesh()) {
                        leaveOut(mesh.name, number, "the group has no whole triangle");
                        continue;
                    }
                    bufferBytes_ = offset;
                } catch (const Error& e) {
                    leaveOut(mesh.name, number, e.what());
                    continue;
                }
                PrimitiveOut out;
                out.index = groups_.size();
                // Asked for only after the group was accepted, so a group that is left out adds no
                // material.
                out.material = material(group.material);
                JsonWriter extras;
                extras.beginObject()
                    .key("int0")
                    .value(group.int0)
                    .key("int1")
                    .value(group.int1)
                    .key("group_index")
                    .value(group.group_index)
                    .key("vertices")
                    .value(std::string_view(group.vertices))
                    .key("indicies")
                    .value(std::string_view(group.indicies))
                    .key("int6")
                    .value(group.int6)
                    .endObject();
                out.extras = extras.take();
                groups_.push_back({std::move(geometry), r});
                // Entries must be added in the order in which bufferBytes_ grew, since writeBuffer
                // follows this list and not the offsets.
                pieces_.push_back({false, groups_.size() - 1});
                mesh.primitives.push_back(std::move(out));
            }
        }
        JsonWriter extras;
        extras.beginObject();
        writeBox(extras, "bounding_box", model.bounding_box);
        if (model.bounding_box_real) {
            writeBox(extras, "bounding_box_real", *model.bounding_box_real);
        }
        extras.endObject();
        mesh.extras = extras.take();
        // glTF requires at least one primitive per mesh. A model missing from modelMesh_ is
        // written as nodes without a mesh key.
        if (!mesh.primitives.empty()) {
            modelMesh_[k] = meshes_.size();
            meshes_.push_back(std::move(mesh));
            ++summary.meshes;
        }
    }

    void leaveOut(const std::string& model, std::size_t group, const std::string& problem) {
        ++summary.groupsLeftOut;
        sink_.warning(fmt::format("model '{}' group {} left out: {}", model, group, problem));
    }

    // Converts a space material the first time it is met and returns the same index for later
    // groups that share it. The key is the address, which stays good because models_ keeps the
    // materials alive. No material gives no index, and the primitive then has no material key.
    std::optional<std::size_t> material(const std::shared_ptr<const bsma::Material>& m) {
        if (!m) {
            return std::nullopt;
        }
        if (auto found = materialIndex_.find(m.get()); found != materialIndex_.end()) {
            return found->second;
        }
        std::string extras;
        Material converted = fromSpace(*m, extras);
        std::size_t index =
            materials_.add(converted, fmt::format("material_{}", materialIndex_.size()), true, std::move(extras));
        materialIndex_[m.get()] = index;
        return index;
    }

    // Gives the primitive its place at the current end of the buffer, moves that end, and queues
    // it for writing. Layout and queueing belong together, or the later pieces would be written at
    // the wrong offsets.
    std::size_t addRaw(RawPrimitive primitive) {
        primitive.layout(bufferBytes_);
        raws_.push_back(std::move(primitive));
        pieces_.push_back({true, raws_.size() - 1});
        return raws_.size() - 1;
    }

    // Makes one mesh per tree name, shared by all placements of that name. Trees that cannot be
    // read or have no parts are counted, and their placements still become nodes.
    void planTrees() {
        for (const auto& entry : trees_) {
            summary.treeNodes += entry.value.size();
            std::optional<Tree> tree = readTree(entry.key);
            if (!tree) {
                ++summary.treesWithoutMesh;
                continue;
            }
            MeshOut mesh;
            mesh.name = entry.key;
            try {
                // treeParts returns before the first part is added, so a tree that it refuses
                // leaves no material and no buffer data behind. The second argument is fixed at 0
                // here, where TreePlan passes options.lod.
                for (gltf::detail::TreePart& part : gltf::detail::treeParts(*tree, 0)) {
                    PrimitiveOut out;
                    out.raw = true;
                    out.material = materials_.add(part.material, fmt::format("{}_{}", entry.key, part.name), true,
                                                  std::move(part.extras));
                    out.index = addRaw(std::move(part.primitive));
                    mesh.primitives.push_back(std::move(out));
                }
            } catch (const Error& e) {
                sink_.warning(fmt::format("tree '{}' placed without a mesh: {}", entry.key, e.what()));
                ++summary.treesWithoutMesh;
                continue;
            }
            if (mesh.primitives.empty()) {
                ++summary.treesWithoutMesh;
                continue;
            }
            treeMesh_[entry.key] = meshes_.size();
            meshes_.push_back(std::move(mesh));
        }
    }

    // The tree of a placed name from the installation; a warning and nothing when there is none to read.
    std::optional<Tree> readTree(const std::string& name) {
        if (options_.game == nullptr) {
            sink_.warning(fmt::format("tree '{}' placed without a mesh: no installation to read it from", name));
            return std::nullopt;
        }
        try {
            for (const std::string& path : {name, name + ".ctree"}) {
                if (options_.game->find(path)) {
                    Bytes bytes = options_.game->read(path);
                    return varn::readTree(bytes, path);
                }
            }
            sink_.warning(fmt::format("tree '{}' placed without a mesh: not found in the installation", name));
        } catch (const Error& e) {
            sink_.warning(fmt::format("tree '{}' placed without a mesh: {}", name, e.what()));
        }
        return std::nullopt;
    }

    void planWater() {
        if (water_.empty()) {
            return;
        }
        // One material serves all water surfaces, while each surface gets its own mesh because the
        // size is built into its quad.
        waterMaterial_ = materials_.addColour("water", {0.1, 0.35, 0.6, 0.6}, true);
        for (std::size_t k = 0; k < water_.size(); ++k) {
            const chunks::bwwa::Water& w = water_[k];
            MeshOut mesh;
            mesh.name = fmt::format("water_{}", k);
            PrimitiveOut out;
            out.raw = true;
            out.material = waterMaterial_;
            out.index = addRaw(quad(w.width, w.height));
            mesh.primitives.push_back(std::move(out));
            meshes_.push_back(std::move(mesh));
        }
        // The water meshes were added in one run, so the first index is enough and surface k has
        // mesh waterMeshes_ + k. With 10 meshes before and 3 surfaces, 13 - 3 gives 10.
        waterMeshes_ = meshes_.size() - water_.size();
        summary.water = water_.size();
    }

    void planDecals() {
        summary.decals = decals_.size();
        for (const chunks::wgsd::Decal& decal : decals_) {
            // Decals with the same two textures share a mesh. The zero byte between the paths
            // keeps "ab" with "c" apart from "a" with "bc". writeNodes builds the same key, so the
            // two must be changed together.
            std::string key = decal.diffuse.str() + '\0' + decal.normal.str();
            if (decalMesh_.count(key) != 0) {
                continue;
            }
            Material m;
            if (decal.diffuse.size() > 0) {
                m.diffuseMap = texturePath(decal.diffuse);
            }
            if (decal.normal.size() > 0) {
                m.normalMap = texturePath(decal.normal);
            }
            // Drawn from both sides, so a decal does not vanish when its matrix turns or mirrors
            // the quad away from the viewer.
            m.doubleSided = 1;
            MeshOut mesh;
            mesh.name = fmt::format("decal_mesh_{}", decalMesh_.size());
            PrimitiveOut out;
            out.raw = true;
            out.material = materials_.add(m, mesh.name, true);
            // A unit quad is enough for all decals, as size and position come from the matrix of
            // each node.
            out.index = addRaw(quad(1, 1));
            mesh.primitives.push_back(std::move(out));
            decalMesh_[key] = meshes_.size();
            meshes_.push_back(std::move(mesh));
        }
    }

    void writeBuffer(const gltf::detail::Sink& sink) const {
        // One chunk for the whole scene, as the model writer has one per model.
        gltf::detail::ChunkedSink chunked(sink, std::min<std::size_t>(std::size_t(1) << 20, bufferBytes_));
        // Lets the raw primitives write through the same chunk as the groups, so the bytes of both
        // kinds keep their order.
        const gltf::detail::Sink through = [&chunked](std::string_view bytes) { chunked.put(bytes); };
        for (const Piece& piece : pieces_) {
            if (piece.raw) {
                raws_[piece.index].write(through);
                continue;
            }
            const PlannedGroup& planned = groups_[piece.index];
            // Built anew and dropped at the end of the round, so the decoded records of one group
            // at a time are in memory.
            PrimitiveGroup built = planned.recipe.build();
            // A copy, because this method is const and the group pointer has to refer to the local
            // built above.
            GroupGeometry geometry = planned.geometry;
            geometry.group = &built;
            gltf::detail::writeGroup(geometry, geometryOptions_, chunked);
        }
        // The images bypass the chunk and go straight to the sink, so the geometry still held back
        // must be sent first or it would land behind them.
        chunked.flush();
        materials_.writeImages(sink);
    }

    std::string json(const std::string& bufferUri) const;
    void writeNodes(JsonWriter& json) const;

    // A planned layout with its group pointer cleared, together with what is needed to make that
    // group again.
    struct PlannedGroup {
        GroupGeometry geometry;
        GroupRecipe recipe;
    };
    // One stretch of the buffer, in writing order; raw tells whether index refers to raws_ or
    // groups_.
    struct Piece {
        bool raw = false;
        std::size_t index = 0;
    };

    const MapSceneOptions& options_;
    Diagnostics& sink_;
    gltf::detail::GeometryOptions geometryOptions_;
    gltf::detail::Materials materials_;
    // These two own what the material keys and the recipes point to, so they must stay unchanged
    // after the constructor.
    std::vector<bsmo::Model> models_;
    bwsg::Geometries geometries_;
    chunks::sptr::Trees trees_;
    std::vector<chunks::bwwa::Water> water_;
    std::vector<chunks::wgsd::Decal> decals_;
    std::map<std::string, Bytes> indexBytes_;
    std::map<const bsma::Material*, std::size_t> materialIndex_;
    std::vector<PlannedGroup> groups_;
    std::vector<RawPrimitive> raws_;
    std::vector<Piece> pieces_;
    std::vector<MeshOut> meshes_;
    // Maps a position in models_ to one in meshes_. It has no entry for a model that got no mesh.
    std::map<std::size_t, std::size_t> modelMesh_;
    std::map<std::string, std::size_t> treeMesh_;
    std::map<std::string, std::size_t> decalMesh_;
    std::size_t waterMeshes_ = 0;
    std::optional<std::size_t> waterMaterial_;
    std::size_t bufferBytes_ = 0;
};

void writeMatrix(JsonWriter& json, const std::optional<std::array<double, 16>>& matrix) {
    if (!matrix) {
        return;
    }
    json.key("matrix").beginArray();
    for (double v : *matrix) {
        json.value(v);
    }
    json.endArray();
}

// Numbers the nodes by counting: 0 to 3 are the group roots, and their children follow in one
// block per root. With 5 model placements, 2 trees, no water and 3 decals, the models own 4 to 8,
// the trees 9 and 10, and the decals 11 to 13.
void MapPlan::writeNodes(JsonWriter& json) const {
    std::size_t trees = 0;
    for (const auto& entry : trees_) {
        trees += entry.value.size();
    }
    const std::size_t counts[4] = {summary.modelNodes, trees, water_.size(), decals_.size()};
    const char* roots[4] = {"models", "trees", "water", "decals"};
    std::size_t next = 4;
    json.key("nodes").beginArray();
    for (std::size_t r = 0; r < 4; ++r) {
        json.beginObject().key("name").value(roots[r]);
        // A root without children is still written so that the scene's four numbers hold, but
        // without the key, as glTF forbids an empty array.
        if (counts[r] > 0) {
            json.key("children").beginArray();
            for (std::size_t i = 0; i < counts[r]; ++i) {
                json.value(static_cast<std::uint64_t>(next + i));
            }
            json.endArray();
        }
        next += counts[r];
        json.endObject();
    }

    // This loop and the three after it must write as many nodes as counts says, in the same order;
    // one node more or less would shift all later children to the wrong parent.
    for (std::size_t k = 0; k < models_.size(); ++k) {
        const bsmo::Model& model = models_[k];
        if (!model.matrices) {
            continue;
        }
        std::string name = modelName(k);
        auto mesh = modelMesh_.find(k);
        for (std::size_t p = 0; p < model.matrices->size(); ++p) {
            json.beginObject().key("name").value(name);
            // A placement without a mesh still gets its name, matrix and extras, so it can be
            // found in the scene.
            if (mesh != modelMesh_.end()) {
                json.key("mesh").value(static_cast<std::uint64_t>(mesh->second));
            }
            writeMatrix(json, placement((*model.matrices)[p]));
            json.key("extras").beginObject();
            json.key("model").value(static_cast<std::uint64_t>(k)).key("placement").value(static_cast<std::uint64_t>(p));
            json.key("from").value(model.from).key("to").value(model.to);
            json.endObject();
            json.endObject();
        }
    }

    for (const auto& entry : trees_) {
        auto mesh = treeMesh_.find(entry.key);
        for (std::size_t p = 0; p < entry.value.size(); ++p) {
            json.beginObject().key("name").value(entry.key);
            if (mesh != treeMesh_.end()) {
                json.key("mesh").value(static_cast<std::uint64_t>(mesh->second));
            }
            writeMatrix(json, placement(entry.value[p]));
            json.key("extras").beginObject().key("tree").value(entry.key);
            json.key("placement").value(static_cast<std::uint64_t>(p)).endObject();
            json.endObject();
        }
    }

    for (std::size_t k = 0; k < water_.size(); ++k) {
        const chunks::bwwa::Water& w = water_[k];
        json.beginObject().key("name").value(fmt::format("water_{}", k));
        json.key("mesh").value(static_cast<std::uint64_t>(waterMeshes_ + k));
        // Turned about the up axis of the stored axes (the second), then moved to its position; the unit of the
        // orientation is taken to be radians.
        double c = std::cos(w.orientation);
        double s = std::sin(w.orientation);
        // The last four numbers hold the position. With orientation 0 the rest is the identity; a
        // quarter turn makes the first row 0, 0, -1, so the first axis turns to the negative
        // third. nodeMatrix then treats it like a stored placement.
        std::vector<double> transform{c,  0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, w.position[0], w.position[1], w.position[2],
                                      1};
        writeMatrix(json, gltf::detail::nodeMatrix(transform));
        // The stored values are kept beside the matrix, since position and angle cannot be read
        // directly from the converted one.
        json.key("extras").beginObject().key("position").beginArray();
        for (float v : w.position) {
            json.value(v);
        }
        json.endArray();
        json.key("width").value(w.width).key("height").value(w.height).key("orientation").value(w.orientation);
        json.endObject();
        json.endObject();
    }

    for (std::size_t k = 0; k < decals_.size(); ++k) {
        const chunks::wgsd::Decal& d = decals_[k];
        json.beginObject().key("name").value(fmt::format("decal_{}", k));
        // planDecals has made an entry for each pair of textures, so at finds one for each decal.
        json.key("mesh").value(static_cast<std::uint64_t>(decalMesh_.at(d.diffuse.str() + '\0' + d.normal.str())));
        writeMatrix(json, placement(d.matrix));
        json.key("extras").beginObject();
        json.key("diffuse").value(std::string_view(d.diffuse));
        json.key("normal").value(std::string_view(d.normal));
        json.key("extra").value(std::string_view(d.extra));
        json.key("int0").value(d.int0);
        json.key("int20+").beginArray();
        for (std::uint32_t v : d.int20) {
            json.value(v);
        }
        json.endArray().endObject();
        json.endObject();
    }
    json.endArray();
}

std::string MapPlan::json(const std::string& bufferUri) const {
    JsonWriter json;
    json.beginObject();
    gltf::detail::writeAsset(json, materials_.extensions());
    json.key("scene").value(0);
    json.key("scenes").beginArray().beginObject().key("nodes").beginArray();
    // The scene lists the four root nodes, which writeNodes has to put first.
    for (int r = 0; r < 4; ++r) {
        json.value(r);
    }
    json.endArray().endObject().endArray();
    writeNodes(json);

    gltf::detail::Accessors accessors;
    if (!meshes_.empty()) {
        json.key("meshes").beginArray();
        // Written in the order of meshes_, whose positions the nodes already refer to.
        for (const MeshOut& mesh : meshes_) {
            json.beginObject().key("name").value(mesh.name);
            json.key("primitives").beginArray();
            for (const PrimitiveOut& p : mesh.primitives) {
                json.beginObject();
                if (p.raw) {
                    raws_[p.index].json(json, accessors);
                } else {
                    accessors.primitive(json, groups_[p.index].geometry);
                }
                if (p.material) {
                    json.key("material").value(static_cast<std::uint64_t>(*p.material));
                }
                if (!p.extras.empty()) {
                    // The text was finished as an object of its own during planning and is
                    // inserted without quoting.
                    json.key("extras").raw(p.extras);
                }
                json.endObject();
            }
            json.endArray();
            if (!mesh.extras.empty()) {
                json.key("extras").raw(mesh.extras);
            }
            json.endObject();
        }
        json.endArray();
    }
    // The materials may still add to accessors, so they come before its arrays are written.
    materials_.write(json, accessors);
    accessors.write(json);
    if (bufferBytes_ > 0) {
        json.key("buffers").beginArray().beginObject().key("byteLength").value(static_cast<std::uint64_t>(bufferBytes_));
        if (!bufferUri.empty()) {
            json.key("uri").value(gltf::detail::uriOf(bufferUri));
        }
        json.endObject().endArray();
    }
    json.endObject();
    return json.take();
}

// A compiled tree's scene: one node and one mesh per part.
class TreePlan {
public:
    TreePlan(const Tree& tree, const TreeGltfOptions& options, const fs::path& filename)
        : materials_(gltf::detail::materialOptionsFor(options.textures, filename)),
          parts_(gltf::detail::treeParts(tree, options.lod)) {
        for (gltf::detail::TreePart& part : parts_) {
            part.primitive.layout(bufferBytes_);
            materialIndex_.push_back(materials_.add(part.material, part.name, true, part.extras));
        }
        materials_.layoutImages(bufferBytes_);
    }

    gltf::detail::Output output() const {
        return {[this](const std::string& uri) { return json(uri); }, bufferBytes_,
                [this](const gltf::detail::Sink& sink) {
                    for (const gltf::detail::TreePart& part : parts_) {
                        part.primitive.write(sink);
                    }
                    materials_.writeImages(sink);
                }};
    }

private:
    std::string json(const std::string& bufferUri) const {
        JsonWriter json;
        json.beginObject();
        gltf::detail::writeAsset(json, materials_.extensions());
        json.key("scene").value(0);
        json.key("scenes").beginArray().beginObject().key("nodes").beginArray();
        // All parts are roots of the scene, and their nodes carry no transform.
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            json.value(static_cast<std::uint64_t>(i));
        }
        json.endArray().endObject().endArray();
        json.key("nodes").beginArray();
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            json.beginObject().key("name").value(parts_[i].name).key("mesh").value(static_cast<std::uint64_t>(i));
            json.endObject();
        }
        json.endArray();
        gltf::detail::Accessors accessors;
        if (!parts_.empty()) {
            json.key("meshes").beginArray();
            for (std::size_t i = 0; i < parts_.size(); ++i) {
                json.beginObject().key("name").value(parts_[i].name).key("primitives").beginArray().beginObject();
                parts_[i].primitive.json(json, accessors);
                json.key("material").value(static_cast<std::uint64_t>(materialIndex_[i]));
                json.endObject().endArray().endObject();
            }
            json.endArray();
        }
        materials_.write(json, accessors);
        accessors.write(json);
        if (bufferBytes_ > 0) {
            json.key("buffers").beginArray().beginObject().key("byteLength").value(
                static_cast<std::uint64_t>(bufferBytes_));
            if (!bufferUri.empty()) {
                json.key("uri").value(gltf::detail::uriOf(bufferUri));
            }
            json.endObject().endArray();
        }
        json.endObject();
        return json.take();
    }

    gltf::detail::Materials materials_;
    std::vector<gltf::detail::TreePart> parts_;
    std::vector<std::size_t> materialIndex_;
    std::size_t bufferBytes_ = 0;
};

// Writes the output to path, optimized when asked.
void write(const gltf::detail::Output& output, const fs::path& path, bool binary, bool optimize) {
    if (!optimize) {
        gltf::detail::writeOutput(output, path, binary);
        return;
    }
    gltf::detail::OptimizedGltf holder;
    try {
        gltf::detail::Output small =
            gltf::detail::optimizedOutput(output, binary, platform::utf8(path.stem()) + ".bin", holder);
        gltf::detail::writeOutput(small, path, binary);
    } catch (const Error& error) {
        throw error.withFile(platform::shownPath(path));
    }
}

std::string glb(const gltf::detail::Output& output, bool optimize) {
    if (!optimize) {
        return gltf::detail::glbBytes(output);
    }
    gltf::detail::OptimizedGltf holder;
    // The buffer name is empty because a GLB file carries its buffer inside. holder lives until
    // the bytes have been returned.
    return gltf::detail::glbBytes(gltf::detail::optimizedOutput(output, true, {}, holder));
}

}  // namespace

MapSceneSummary writeMapScene(const MapSpace& space, const std::filesystem::path& path,
                              const MapSceneOptions& options) {
    // Planning is finished before the file is opened for writing, and the plan stays alive while
    // its Output is read. The summary counts what was planned.
    MapPlan plan(space, options, path);
    write(plan.output(), path, options.binary, options.optimize);
    return plan.summary;
}

std::string mapSceneGlb(const MapSpace& space, const MapSceneOptions& options, MapSceneSummary* summary) {
    MapPlan plan(space, options, {});
    std::string out = glb(plan.output(), options.optimize);
    // The summary is optional, and a null pointer means that the caller does not want it.
    if (summary != nullptr) {
        *summary = plan.summary;
    }
    return out;
}

void writeTreeGltf(const Tree& tree, const std::filesystem::path& path, const TreeGltfOptions& options) {
    try {
        TreePlan plan(tree, options, path);
        write(plan.output(), path, options.binary, options.optimize);
    } catch (const Error& error) {
        throw error.withFile(platform::shownPath(path));
    }
}

std::string treeGlb(const Tree& tree, const TreeGltfOptions& options) {
    // There is no path here, so errors pass through without a file name, and the texture folder
    // falls back to an empty path.
    TreePlan plan(tree, options, {});
    return glb(plan.output(), options.optimize);
}

}  // namespace varn
