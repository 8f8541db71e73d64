#include "varn/gltf/detail/GltfOptimize.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/gltf/detail/GltfScene.hpp"

#include <fmt/format.h>
#include <meshoptimizer.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace varn::gltf::detail {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

constexpr int BYTE = 5120;
constexpr int UNSIGNED_BYTE = 5121;
constexpr int SHORT = 5122;
constexpr int UNSIGNED_SHORT = 5123;
constexpr int UNSIGNED_INT = 5125;
constexpr int FLOAT = 5126;
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;
constexpr int POSITION_BITS = 14;  // a millimetre in 16 metres; what web pipelines use by default
constexpr double UV_STEPS = 4095;  // 12-bit texture coordinates

[[noreturn]] void unexpected(std::string_view what) {
    throw Error(ErrorKind::invalid, fmt::format("glTF optimizer: {}", what));
}

// Nothing means the key is absent. A key holding JSON null still counts as present, so a caller
// that needs a certain type has to check it.
std::optional<element> field(const object& o, std::string_view key) {
    element e;
    if (o.at_key(key).get(e) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return e;
}

// The fallback stands in for an absent key only. A value that is there but is not an unsigned
// integer, such as -1 or "3", is an error even when a fallback is given.
std::uint64_t number(const object& o, std::string_view key, std::optional<std::uint64_t> fallback = std::nullopt) {
    std::optional<element> e = field(o, key);
    std::uint64_t out = 0;
    if (!e) {
        if (!fallback) {
            unexpected(fmt::format("'{}' is missing", key));
        }
        return *fallback;
    }
    if (e->get_uint64().get(out) != simdjson::SUCCESS) {
        unexpected(fmt::format("'{}' is not a count", key));
    }
    return out;
}

// Multiplied by components() this gives the size of a packed element: a VEC3 of FLOAT is 3 * 4 =
// 12 bytes.
std::size_t componentBytes(int type) {
    switch (type) {
        case BYTE:
        case UNSIGNED_BYTE:
            return 1;
        case SHORT:
        case UNSIGNED_SHORT:
            return 2;
        case UNSIGNED_INT:
        case FLOAT:
            return 4;
        default:
            unexpected(fmt::format("component type {}", type));
    }
}

std::size_t components(std::string_view type) {
    if (type == "SCALAR") {
        return 1;
    }
    if (type == "VEC2") {
        return 2;
    }
    if (type == "VEC3") {
        return 3;
    }
    if (type == "VEC4") {
        return 4;
    }
    if (type == "MAT4") {
        return 16;
    }
    unexpected(fmt::format("accessor type '{}'", type));
}

// One vertex or index run of the output, before and after compression.
struct Stream {
    // The type, count and normalized flag describe the values as a decoder hands them out, and go
    // into the new accessor.
    int componentType = FLOAT;
    bool normalized = false;
    std::string type;  // VEC3, ...
    std::size_t count = 0;
    std::size_t stride = 0;  // bytes per element, a multiple of 4 for vertex runs
    // The bytes that go into the encoder, count * stride of them. Integer positions leave this
    // empty in primitive() and get it in run(), when the box of the whole mesh is known.
    std::vector<unsigned char> data;
    bool indices = false;
    const char* filter = nullptr;                    // the codec's filter for the decoder
    std::optional<std::array<double, 3>> min, max;  // POSITION only
    bool integerBounds = true;                       // min and max are grid points, else floats
    // Where the decoded run would start in the second output buffer, which has a length but no
    // stored bytes; offset below counts in the first buffer instead.
    std::size_t fallbackOffset = 0;
    std::size_t offset = 0;  // of the compressed bytes
    std::size_t bytes = 0;   // compressed
};

// An accessor of the input, read whole.
struct Input {
    int componentType = FLOAT;
    bool normalized = false;
    std::string type;
    std::size_t count = 0;
    std::size_t elementBytes = 0;
    // Points into the buffer given to the Optimizer and owns nothing. The address may be unaligned
    // for the component type, so wider values are read with memcpy.
    const unsigned char* data = nullptr;
};

class Optimizer {
public:
    // The text is copied into a padded string because simdjson reads a little past the end of its
    // input. Elements such as root_ are handles into the document parser_ holds, so they are valid
    // only as long as it lives and parses nothing else.
    Optimizer(std::string_view json, std::string_view buffer) : text_(json.data(), json.size()), buffer_(buffer) {
        if (parser_.parse(text_).get(root_) != simdjson::SUCCESS || !root_.is_object()) {
            unexpected("the document is not a JSON object");
        }
    }

    // Lets optimizeGltf hand back its input when there is nothing to compress.
    bool hasMeshes() const { return !array_("meshes").empty(); }

    OptimizedGltf run(const std::string& bufferUri);

private:
    // The array under key at the top, empty when there is none.
    std::vector<element> array_(std::string_view key) const {
        // A key whose value is not an array gives the same empty list as a missing key. The
        // elements are light handles, so copying them does not copy the JSON beneath.
        std::vector<element> out;
        element e;
        array a;
        if (root_.get_object().value().at_key(key).get(e) == simdjson::SUCCESS &&
            e.get_array().get(a) == simdjson::SUCCESS) {
            for (element item : a) {
                out.push_back(item);
            }
        }
        return out;
    }

    // Finds entry index of a top-level array. A missing array, an index past its end and an entry
    // that is no object all end in the same error.
    object at(std::string_view key, std::uint64_t index) const {
        // Looked up once per accessor: the arrays are listed once, not once per lookup.
        auto cached = cache_.find(key);
        if (cached == cache_.end()) {
            cached = cache_.emplace(std::string(key), array_(key)).first;
        }
        const std::vector<element>& items = cached->second;
        object o;
        // The range test comes first, so items[index] is not evaluated for an index past the end.
        if (index >= items.size() || items[index].get_object().get(o) != simdjson::SUCCESS) {
            unexpected(fmt::format("{} {} is missing", key, index));
        }
        return o;
    }

    Input input(std::uint64_t accessor) const;
    // Whether every texture coordinate of the primitive is a float in [0, 1].
    bool unitUv(const object& p) const;
    // Whether the primitive's texture coordinates become 12-bit fractions: those of every primitive of its
    // material lie in [0, 1] (the material's textures then scale them back); without a material, its own do.
    bool quantizedUv(const object& p) const;
    void writeMaterials(JsonWriter& out) const;
    void copyScaledTextures(JsonWriter& out, const element& e) const;
    void primitive(const object& p, bool floatPositions, std::vector<std::array<double, 3>>& positions);
    void copy(JsonWriter& out, const element& e) const;
    void writeMeshes(JsonWriter& out) const;
    void writeNodes(JsonWriter& out) const;
    void writeImages(JsonWriter& out, const std::vector<std::size_t>& imageViews) const;
    void writeSkins(JsonWriter& out, std::size_t firstAccessor) const;

    // Mutable because the const lookups fill it. std::less<> lets a string_view key be looked up
    // without building a string first.
    mutable std::map<std::string, std::vector<element>, std::less<>> cache_;
    simdjson::padded_string text_;
    // The input's binary data, still owned by the caller.
    std::string_view buffer_;
    simdjson::dom::parser parser_;
    element root_;

    std::vector<Stream> streams_;
    // Per primitive, in mesh order: the new accessor of each attribute (by name) and of the indices.
    std::vector<std::vector<std::pair<std::string, std::size_t>>> attributes_;
    std::vector<std::size_t> indices_;
    // Per mesh: the node matrix that turns its integer positions back into the model's; none for a mesh whose
    // positions stay floats.
    std::vector<std::optional<std::array<double, 16>>> dequantize_;
    // Per material: its primitives' texture coordinates are quantized, and its textures carry the scale back.
    std::vector<char> quantizedMaterial_;
};

// Resolves an accessor through its buffer view to a pointer and a count. It takes tightly packed
// data from buffer 0 only, since the readers below step by elementBytes and know no other stride.
Input Optimizer::input(std::uint64_t accessor) const {
    object a = at("accessors", accessor);
    if (field(a, "sparse")) {
        unexpected("a sparse accessor");
    }
    object view = at("bufferViews", number(a, "bufferView"));
    if (number(view, "buffer", 0) != 0) {
        unexpected("a second buffer");
    }
    Input out;
    out.componentType = static_cast<int>(number(a, "componentType"));
    std::optional<element> normalized = field(a, "normalized");
    out.normalized = normalized && normalized->is_bool() && normalized->get_bool().value();
    std::optional<element> typeField = field(a, "type");
    std::string_view type;
    if (!typeField || typeField->get_string().get(type) != simdjson::SUCCESS) {
        unexpected("an accessor without a type");
    }
    out.type = std::string(type);
    out.count = number(a, "count");
    out.elementBytes = componentBytes(out.componentType) * components(type);
    std::uint64_t stride = number(view, "byteStride", 0);
    // An explicit stride equal to the element size still means packed data: 12 passes for a VEC3
    // of floats, while 16 would put gaps between the elements.
    if (stride != 0 && stride != out.elementBytes) {
        unexpected("an interleaved buffer view");
    }
    // The division keeps count * elementBytes from overflowing, and the subtraction does the same
    // for offset + length. With 12-byte elements and a view of 120 bytes, a count of 10 passes and
    // 11 is refused.
    std::uint64_t offset = number(view, "byteOffset", 0) + number(a, "byteOffset", 0);
    std::uint64_t length = number(view, "byteLength");
    if (out.count > length / std::max<std::size_t>(out.elementBytes, 1) || offset > buffer_.size() ||
        length > buffer_.size() - offset) {
        unexpected(fmt::format("accessor {} lies outside its buffer", accessor));
    }
    out.data = reinterpret_cast<const unsigned char*>(buffer_.data()) + offset;
    return out;
}

std::optional<std::uint64_t> materialOf(const object& p) {
    std::optional<element> material = field(p, "material");
    std::uint64_t index = 0;
    if (!material || material->get_uint64().get(index) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return index;
}

bool Optimizer::unitUv(const object& p) const {
    object attributes;
    std::optional<element> attributeField = field(p, "attributes");
    if (!attributeField || attributeField->get_object().get(attributes) != simdjson::SUCCESS) {
        return false;
    }
    for (auto [key, value] : attributes) {
        std::uint64_t accessor = 0;
        if ((key != "TEXCOORD_0" && key != "TEXCOORD_1") || value.get_uint64().get(accessor) != simdjson::SUCCESS) {
            continue;
        }
        Input in = input(accessor);
        if (in.componentType != FLOAT || in.type != "VEC2") {
            return false;
        }
        for (std::size_t i = 0; i < 2 * in.count; ++i) {
            float c;
            std::memcpy(&c, in.data + 4 * i, 4);
            if (!(c >= 0.0f && c <= 1.0f)) {
                return false;
            }
        }
    }
    return true;
}

bool Optimizer::quantizedUv(const object& p) const {
    std::optional<std::uint64_t> material = materialOf(p);
    if (material && *material < quantizedMaterial_.size()) {
        return quantizedMaterial_[*material] != 0;
    }
    return unitUv(p);
}

// Copies the values out, which also gives them the alignment of float. n is the component count
// the caller relies on; another type or count is an error, not a conversion.
std::vector<float> floats(const Input& in, std::size_t n) {
    if (in.componentType != FLOAT || components(in.type) != n) {
        unexpected("an attribute that is not of floats");
    }
    std::vector<float> out(in.count * n);
    std::memcpy(out.data(), in.data, out.size() * sizeof(float));
    return out;
}

// at is a byte offset, not an element number, and the type of value sets how many bytes are
// written, so callers cast to the exact width. The vector must already be large enough.
template <typename T>
void put(std::vector<unsigned char>& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// Reorders one triangle list and its vertices, then turns its attributes into streams (positions still floats
// here: the mesh's box, known only once all its primitives are read, decides their integers).
void Optimizer::primitive(const object& p, bool floatPositions, std::vector<std::array<double, 3>>& positions) {
    const std::uint64_t mode = number(p, "mode", 4);
    const bool points = mode == 0 && !field(p, "indices");
    if (!points && (mode != 4 || !field(p, "indices"))) {
        unexpected("a primitive that is neither an indexed triangle list nor a list of points");
    }
    object attributes;
    std::optional<element> attributeField = field(p, "attributes");
    if (!attributeField || attributeField->get_object().get(attributes) != simdjson::SUCCESS) {
        unexpected("a primitive without attributes");
    }
    std::optional<element> position = field(attributes, "POSITION");
    if (!position) {
        unexpected("a primitive without positions");
    }
    std::uint64_t positionAccessor = 0;
    if (position->get_uint64().get(positionAccessor) != simdjson::SUCCESS) {
        unexpected("a POSITION that is not an accessor index");
    }
    const Input positionInput = input(positionAccessor);
    if (positionInput.componentType != FLOAT || components(positionInput.type) != 3) {
        unexpected("positions that are not floats");
    }
    const std::size_t vertexCount = positionInput.count;

    std::vector<unsigned> indices;
    Input indexInput;
    if (!points) {
        indexInput = input(number(p, "indices"));
        if (indexInput.type != "SCALAR" || indexInput.count % 3 != 0) {
            unexpected("indices that are not whole triangles");
        }
        indices.resize(indexInput.count);
    }
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indexInput.componentType == UNSIGNED_INT) {
            std::memcpy(&indices[i], indexInput.data + 4 * i, 4);
        } else if (indexInput.componentType == UNSIGNED_SHORT) {
            std::uint16_t v;
            std::memcpy(&v, indexInput.data + 2 * i, 2);
            indices[i] = v;
        } else {
            indices[i] = indexInput.data[i];
        }
        if (indices[i] >= vertexCount) {
            unexpected("an index outside its vertices");
        }
    }

    // Points keep their order (every point is drawn, none is shared); a triangle list is reordered.
    std::vector<unsigned> remap(vertexCount);
    std::size_t kept = vertexCount;
    if (points) {
        for (std::size_t i = 0; i < vertexCount; ++i) {
            remap[i] = static_cast<unsigned>(i);
        }
    } else {
        meshopt_optimizeVertexCache(indices.data(), indices.data(), indices.size(), vertexCount);
        kept = meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), indices.size(), vertexCount);
        meshopt_remapIndexBuffer(indices.data(), indices.data(), indices.size(), remap.data());
    }
    auto reorder = [&](const unsigned char* data, std::size_t elementBytes) {
        std::vector<unsigned char> out(kept * elementBytes);
        meshopt_remapVertexBuffer(out.data(), data, vertexCount, elementBytes, remap.data());
        return out;
    };

    std::vector<std::pair<std::string, std::size_t>> names;
    for (auto [key, value] : attributes) {
        std::uint64_t accessor = 0;
        if (value.get_uint64().get(accessor) != simdjson::SUCCESS) {
            unexpected("an attribute that is not an accessor index");
        }
        Input in = input(accessor);
        if (in.count != vertexCount) {
            unexpected("attributes of different lengths");
        }
        std::vector<unsigned char> raw = reorder(in.data, in.elementBytes);
        Stream s;
        s.count = kept;
        s.type = in.type;
        if (key == "POSITION" && floatPositions) {
            std::vector<float> v = floats(in, 3);
            s.data = std::move(raw);
            s.stride = 12;
            s.integerBounds = false;
            s.min = std::array<double, 3>{};
            s.max = std::array<double, 3>{};
            for (std::size_t k = 0; k < 3; ++k) {
                float low = kept > 0 ? std::numeric_limits<float>::max() : 0.0f;
                float high = kept > 0 ? -std::numeric_limits<float>::max() : 0.0f;
                for (std::size_t i = 0; i < kept; ++i) {
                    float c;
                    std::memcpy(&c, s.data.data() + 12 * i + 4 * k, 4);
                    low = std::min(low, c);
                    high = std::max(high, c);
                }
                (*s.min)[k] = low;
                (*s.max)[k] = high;
            }
        } else if (key == "POSITION") {
            // Kept as floats until the mesh's box is known; stride 8 for the integers to come.
            std::vector<float> v(kept * 3);
            std::memcpy(v.data(), raw.data(), raw.size());
            for (std::size_t i = 0; i < kept; ++i) {
                positions.push_back({v[3 * i], v[3 * i + 1], v[3 * i + 2]});
            }
            s.componentType = UNSIGNED_SHORT;
            s.stride = 8;
        } else if (key == "NORMAL" || key == "TANGENT") {
            // Unit vectors as two 8-bit octahedral coordinates (the decoder's OCTAHEDRAL filter restores three
            // normalized bytes); a tangent's handedness rides in the fourth byte.
            std::size_t n = components(in.type);
            if (in.componentType != FLOAT || n < 3) {
                unexpected("normals that are not floats");
            }
            std::vector<float> v(kept * 4, 0.0f);
            for (std::size_t i = 0; i < kept; ++i) {
                std::memcpy(&v[4 * i], raw.data() + i * in.elementBytes, in.elementBytes);
            }
            s.componentType = BYTE;
            s.normalized = true;
            s.stride = 4;
            s.filter = "OCTAHEDRAL";
            s.data.assign(kept * 4, 0);
            meshopt_encodeFilterOct(s.data.data(), kept, 4, 8, v.data());
        } else if ((key == "TEXCOORD_0" || key == "TEXCOORD_1") && in.componentType == FLOAT && quantizedUv(p)) {
            // 12 bits (a texel of a 4096 texture) as 16-bit fractions, which the material's texture transform
            // scales back by 65535 / 4095.
            std::vector<float> v(kept * 2);
            std::memcpy(v.data(), raw.data(), raw.size());
            s.componentType = UNSIGNED_SHORT;
            s.normalized = true;
            s.stride = 4;
            s.data.assign(kept * 4, 0);
            for (std::size_t i = 0; i < 2 * kept; ++i) {
                long q = std::clamp(std::lround(v[i] * UV_STEPS), 0L, static_cast<long>(UV_STEPS));
                put(s.data, 2 * i, static_cast<std::uint16_t>(q));
            }
        } else {
            // Colours and joints are bytes already; weights stay floats.
            s.componentType = in.componentType;
            s.normalized = in.normalized;
            s.stride = in.elementBytes;
            if (s.stride % 4 != 0) {
                unexpected(fmt::format("attribute '{}' of {} bytes", std::string_view(key), s.stride));
            }
            s.data = std::move(raw);
        }
        names.emplace_back(std::string(key), streams_.size());
        streams_.push_back(std::move(s));
    }

    attributes_.push_back(std::move(names));
    if (points) {
        indices_.push_back(0);  // never read: the primitive has no "indices" to rewrite
        return;
    }
    Stream list;
    list.indices = true;
    list.type = "SCALAR";
    list.count = indices.size();
    // 0xFFFF restarts strips in 16-bit lists, so 16 bits serve up to 65535 vertices.
    list.componentType = kept > 0xFFFF ? UNSIGNED_INT : UNSIGNED_SHORT;
    list.stride = kept > 0xFFFF ? 4 : 2;
    list.data.resize(indices.size() * list.stride);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (list.stride == 4) {
            put(list.data, 4 * i, static_cast<std::uint32_t>(indices[i]));
        } else {
            put(list.data, 2 * i, static_cast<std::uint16_t>(indices[i]));
        }
    }
    indices_.push_back(streams_.size());
    streams_.push_back(std::move(list));
}

// Copies a value recursively, with object keys in their input order. Integers and doubles take
// separate paths, so whole numbers do not pass through a double and lose digits.
void Optimizer::copy(JsonWriter& out, const element& e) const {
    switch (e.type()) {
        case simdjson::dom::element_type::OBJECT: {
            out.beginObject();
            object fields = e.get_object().value();
            for (auto [key, value] : fields) {
                out.key(key);
                copy(out, value);
            }
            out.endObject();
            break;
        }
        case simdjson::dom::element_type::ARRAY: {
            out.beginArray();
            array items = e.get_array().value();
            for (element item : items) {
                copy(out, item);
            }
            out.endArray();
            break;
        }
        case simdjson::dom::element_type::INT64:
            out.value(e.get_int64().value());
            break;
        case simdjson::dom::element_type::UINT64:
            out.value(e.get_uint64().value());
            break;
        case simdjson::dom::element_type::DOUBLE:
            out.value(e.get_double().value());
            break;
        case simdjson::dom::element_type::STRING:
            out.value(e.get_string().value());
            break;
        case simdjson::dom::element_type::BOOL:
            out.value(e.get_bool().value());
            break;
        case simdjson::dom::element_type::NULL_VALUE:
            out.null();
            break;
    }
}

void Optimizer::writeMeshes(JsonWriter& out) const {
    out.beginArray();
    // Counts primitives across all meshes. It must advance in the order in which run() called
    // primitive(), since that order is the only link to attributes_ and indices_.
    std::size_t next = 0;
    for (element mesh : array_("meshes")) {
        out.beginObject();
        object meshFields = mesh.get_object().value();
        for (auto [key, value] : meshFields) {
            out.key(key);
            if (key != "primitives") {
                copy(out, value);
                continue;
            }
            out.beginArray();
            array primitiveList = value.get_array().value();
            for (element p : primitiveList) {
                out.beginObject();
                object primitiveFields = p.get_object().value();
                for (auto [pk, pv] : primitiveFields) {
                    out.key(pk);
                    if (pk == "attributes") {
                        out.beginObject();
                        // The old accessor numbers are replaced by stream numbers, which are the
                        // accessor numbers of the new document.
                        for (const auto& [name, stream] : attributes_[next]) {
                            out.key(name).value(static_cast<std::uint64_t>(stream));
                        }
                        out.endObject();
                    } else if (pk == "indices") {
                        out.value(static_cast<std::uint64_t>(indices_[next]));
                    } else {
                        copy(out, pv);
                    }
                }
                out.endObject();
                // Advances for points as well, whose placeholder in indices_ is skipped over
                // because they have no "indices" key.
                ++next;
            }
            out.endArray();
        }
        out.endObject();
    }
    out.endArray();
}

// Tells only whether a transform key is present; an identity matrix counts as a transform too.
// run() and writeNodes rely on the same answer, as a node with one must not be given a second
// matrix.
bool transformed(const object& node) {
    return field(node, "matrix") || field(node, "translation") || field(node, "rotation") || field(node, "scale");
}

// A node that shows a mesh of integer positions takes the mesh's dequantizing matrix. Only nodes without a transform
// of their own show such meshes (run keeps the positions of the others as floats), so every placement keeps its
// transform and no node is added.
void Optimizer::writeNodes(JsonWriter& out) const {
    out.beginArray();
    for (element node : array_("nodes")) {
        object o = node.get_object().value();
        std::optional<element> mesh = field(o, "mesh");
        if (mesh && !mesh->is_uint64()) {
            unexpected("a node's mesh that is not an index");
        }
        std::uint64_t meshIndex = mesh ? mesh->get_uint64().value() : 0;
        // dequantize_ has one entry per mesh, with or without a matrix, so its size is the number
        // of meshes.
        if (mesh && meshIndex >= dequantize_.size()) {
            unexpected("a node with a mesh that is not there");
        }
        out.beginObject();
        for (auto [key, value] : o) {
            out.key(key);
            copy(out, value);
        }
        // The node has no "matrix" key of its own at this point: had it any transform, run() would
        // have kept the mesh's positions as floats and left this entry empty.
        if (mesh && dequantize_[meshIndex]) {
            out.key("matrix").beginArray();
            for (double v : *dequantize_[meshIndex]) {
                out.value(v);
            }
            out.endArray();
        }
        out.endObject();
    }
    out.endArray();
}

// Each skin's inverse bind matrices by the accessor they now have: the first after the streams', in skin order.
void Optimizer::writeSkins(JsonWriter& out, std::size_t firstAccessor) const {
    out.beginArray();
    std::size_t next = firstAccessor;
    for (element skin : array_("skins")) {
        out.beginObject();
        object skinFields = skin.get_object().value();
        for (auto [key, value] : skinFields) {
            out.key(key);
            if (key == "inverseBindMatrices") {
                out.value(static_cast<std::uint64_t>(next++));
            } else {
                copy(out, value);
            }
        }
        out.endObject();
    }
    out.endArray();
}

// A texture reference ("baseColorTexture", "normalTexture", ... at any depth of a material) takes the transform
// that turns 12-bit texture coordinates back into the model's.
void Optimizer::copyScaledTextures(JsonWriter& out, const element& e) const {
    object fields;
    if (e.get_object().get(fields) != simdjson::SUCCESS) {
        copy(out, e);
        return;
    }
    const bool reference = field(fields, "index").has_value();
    out.beginObject();
    bool extended = false;
    auto transform = [&out] {
        out.key("KHR_texture_transform").beginObject().key("scale").beginArray();
        out.value(65535.0 / UV_STEPS).value(65535.0 / UV_STEPS);
        out.endArray().endObject();
    };
    for (auto [key, value] : fields) {
        out.key(key);
        if (reference && key == "extensions" && value.is_object()) {
            out.beginObject();
            object extensions = value.get_object().value();
            for (auto [name, extension] : extensions) {
                if (name != "KHR_texture_transform") {
                    out.key(name);
                    copy(out, extension);
                }
            }
            transform();
            out.endObject();
            extended = true;
        } else if (value.is_object()) {
            copyScaledTextures(out, value);
        } else {
            copy(out, value);
        }
    }
    if (reference && !extended) {
        out.key("extensions").beginObject();
        transform();
        out.endObject();
    }
    out.endObject();
}

void Optimizer::writeMaterials(JsonWriter& out) const {
    out.beginArray();
    std::size_t index = 0;
    for (element material : array_("materials")) {
        if (index < quantizedMaterial_.size() && quantizedMaterial_[index] != 0) {
            copyScaledTextures(out, material);
        } else {
            copy(out, material);
        }
        ++index;
    }
    out.endArray();
}

// imageViews holds one new view number per image that has a "bufferView", in the order of the
// "images" array; images without one use up no entry. Both loops must therefore skip the same
// images.
void Optimizer::writeImages(JsonWriter& out, const std::vector<std::size_t>& imageViews) const {
    out.beginArray();
    std::size_t next = 0;
    for (element image : array_("images")) {
        out.beginObject();
        object imageFields = image.get_object().value();
        for (auto [key, value] : imageFields) {
            out.key(key);
            if (key == "bufferView") {
                out.value(static_cast<std::uint64_t>(imageViews.at(next++)));
            } else {
                copy(out, value);
            }
        }
        out.endObject();
    }
    out.endArray();
}

OptimizedGltf Optimizer::run(const std::string& bufferUri) {
    // A mesh that a node with a transform of its own shows (a placement in a scene) keeps float positions: the
    // integers would need a dequantizing matrix, and so a node of their own, under every such node.
    const std::vector<element> meshes = array_("meshes");
    std::vector<char> floatPositions(meshes.size(), 0);
    for (element node : array_("nodes")) {
        object o;
        std::uint64_t index = 0;
        // A skinned mesh's node transform is ignored, so it cannot dequantize it either.
        if (node.get_object().get(o) == simdjson::SUCCESS && (transformed(o) || field(o, "skin"))) {
            std::optional<element> mesh = field(o, "mesh");
            if (mesh && mesh->get_uint64().get(index) == simdjson::SUCCESS && index < meshes.size()) {
                floatPositions[index] = 1;
            }
        }
    }
    // A material's texture coordinates are quantized when those of all its primitives lie in [0, 1].
    quantizedMaterial_.assign(array_("materials").size(), 1);
    for (element mesh : meshes) {
        std::optional<element> primitiveField = field(mesh.get_object().value(), "primitives");
        array primitives;
        if (!primitiveField || primitiveField->get_array().get(primitives) != simdjson::SUCCESS) {
            continue;
        }
        for (element p : primitives) {
            object o;
            if (p.get_object().get(o) != simdjson::SUCCESS) {
                continue;
            }
            std::optional<std::uint64_t> material = materialOf(o);
            if (material && *material < quantizedMaterial_.size() && quantizedMaterial_[*material] != 0 && !unitUv(o)) {
                quantizedMaterial_[*material] = 0;
            }
        }
    }
    const bool scaledTextures =
        std::find(quantizedMaterial_.begin(), quantizedMaterial_.end(), 1) != quantizedMaterial_.end();
    // Streams, mesh by mesh; then each mesh's positions as integers on one grid over its box.
    for (std::size_t meshIndex = 0; meshIndex < meshes.size(); ++meshIndex) {
        element mesh = meshes[meshIndex];
        const bool keepFloats = floatPositions[meshIndex] != 0;
        std::vector<std::array<double, 3>> positions;
        std::vector<std::size_t> first;  // the POSITION stream of each primitive, and where its points start
        std::vector<std::size_t> starts;
        object m = mesh.get_object().value();
        array primitives;
        std::optional<element> primitiveField = field(m, "primitives");
        if (!primitiveField || primitiveField->get_array().get(primitives) != simdjson::SUCCESS) {
            unexpected("a mesh without primitives");
        }
        for (element p : primitives) {
            starts.push_back(positions.size());
            primitive(p.get_object().value(), keepFloats, positions);
            for (const auto& [name, stream] : attributes_.back()) {
                if (name == "POSITION") {
                    first.push_back(stream);
                }
            }
        }
        if (keepFloats) {
            dequantize_.emplace_back();
            continue;
        }
        std::array<double, 3> low{}, high{};
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = positions.empty() ? 0.0 : positions[0][k];
            high[k] = low[k];
            for (const auto& v : positions) {
                low[k] = std::min(low[k], v[k]);
                high[k] = std::max(high[k], v[k]);
            }
        }
        double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
        const double steps = (1 << POSITION_BITS) - 1;
        // One step for all axes: a uniform scale leaves the normals' directions alone.
        double step = extent > 0 ? extent / steps : 1.0;
        dequantize_.push_back(
            std::array<double, 16>{step, 0, 0, 0, 0, step, 0, 0, 0, 0, step, 0, low[0], low[1], low[2], 1});
        for (std::size_t i = 0; i < first.size(); ++i) {
            Stream& s = streams_[first[i]];
            s.data.assign(s.count * 8, 0);
            std::array<double, 3> qmin{steps, steps, steps}, qmax{0, 0, 0};
            for (std::size_t v = 0; v < s.count; ++v) {
                for (std::size_t k = 0; k < 3; ++k) {
                    double q = std::clamp(std::round((positions[starts[i] + v][k] - low[k]) / step), 0.0, steps);
                    put(s.data, 8 * v + 2 * k, static_cast<std::uint16_t>(q));
                    qmin[k] = std::min(qmin[k], q);
                    qmax[k] = std::max(qmax[k], q);
                }
            }
            s.min = qmin;
            s.max = qmax;
        }
    }

    // The compressed runs, then the embedded images, each on a 4-byte boundary.
    OptimizedGltf out;
    auto align = [](std::string& b) { b.append((4 - b.size() % 4) % 4, '\0'); };
    std::size_t fallback = 0;
    // Triangle lists in the index codec's second version, which every decoder of the extension reads; set once,
    // before any thread encodes.
    static const bool indexVersion = [] {
        meshopt_encodeIndexVersion(1);
        return true;
    }();
    (void)indexVersion;
    for (Stream& s : streams_) {
        std::vector<unsigned char> encoded;
        if (s.indices) {
            encoded.resize(meshopt_encodeIndexBufferBound(s.count, s.count));
            std::vector<unsigned> plain(s.count);
            for (std::size_t i = 0; i < s.count; ++i) {
                if (s.stride == 4) {
                    std::memcpy(&plain[i], s.data.data() + 4 * i, 4);
                } else {
                    std::uint16_t v;
                    std::memcpy(&v, s.data.data() + 2 * i, 2);
                    plain[i] = v;
                }
            }
            encoded.resize(meshopt_encodeIndexBuffer(encoded.data(), encoded.size(), plain.data(), plain.size()));
        } else {
            encoded.resize(meshopt_encodeVertexBufferBound(s.count, s.stride));
            encoded.resize(
                meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), s.data.data(), s.count, s.stride));
        }
        if (encoded.empty()) {
            unexpected("meshopt could not encode a run");
        }
        s.offset = out.buffer.size();
        s.bytes = encoded.size();
        out.buffer.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
        align(out.buffer);
        s.fallbackOffset = fallback;
        fallback += (s.data.size() + 3) & ~std::size_t(3);
        // Only its compressed bytes are written from here on.
        std::vector<unsigned char>().swap(s.data);
    }
    struct ImageView {
        std::size_t offset, bytes;
    };
    std::vector<ImageView> images;
    std::vector<std::size_t> imageViews;
    for (element image : array_("images")) {
        std::optional<element> view = field(image.get_object().value(), "bufferView");
        if (!view) {
            continue;
        }
        object v = at("bufferViews", view->get_uint64().value());
        std::uint64_t offset = number(v, "byteOffset", 0);
        std::uint64_t length = number(v, "byteLength");
        if (offset > buffer_.size() || length > buffer_.size() - offset) {
            unexpected("an image outside the buffer");
        }
        imageViews.push_back(streams_.size() + images.size());
        images.push_back({out.buffer.size(), length});
        out.buffer.append(buffer_.substr(offset, length));
        align(out.buffer);
    }

    // The skins' inverse bind matrices go on as they are, each after the images with a view and an accessor of
    // its own.
    std::vector<ImageView> matrices;
    std::vector<std::size_t> matrixAccessors;
    for (element skin : array_("skins")) {
        std::optional<element> accessor = field(skin.get_object().value(), "inverseBindMatrices");
        if (!accessor) {
            continue;
        }
        std::uint64_t index = 0;
        if (accessor->get_uint64().get(index) != simdjson::SUCCESS) {
            unexpected("inverse bind matrices that are not an accessor index");
        }
        Input in = input(index);
        matrixAccessors.push_back(in.count);
        matrices.push_back({out.buffer.size(), in.count * in.elementBytes});
        out.buffer.append(reinterpret_cast<const char*>(in.data), in.count * in.elementBytes);
        align(out.buffer);
    }

    JsonWriter json;
    json.beginObject();
    auto extensions = [&](std::string_view key) {
        json.key(key).beginArray();
        std::optional<element> listed = field(root_.get_object().value(), key);
        std::vector<std::string_view> names;
        if (listed) {
            array list = listed->get_array().value();
            for (element e : list) {
                names.push_back(e.get_string().value());
            }
        }
        for (std::string_view added : {"KHR_mesh_quantization", "EXT_meshopt_compression"}) {
            if (std::find(names.begin(), names.end(), added) == names.end()) {
                names.push_back(added);
            }
        }
        // Loaders that know no texture transform still read the file; its textures are then stretched.
        if (key == "extensionsUsed" && scaledTextures &&
            std::find(names.begin(), names.end(), "KHR_texture_transform") == names.end()) {
            names.push_back("KHR_texture_transform");
        }
        for (std::string_view name : names) {
            json.value(name);
        }
        json.endArray();
    };
    bool wroteExtensions = false;
    object rootFields = root_.get_object().value();
    for (auto [key, value] : rootFields) {
        if (key == "extensionsUsed" || key == "extensionsRequired" || key == "accessors" || key == "bufferViews" ||
            key == "buffers") {
            continue;
        }
        if (!wroteExtensions && key != "asset") {
            extensions("extensionsUsed");
            extensions("extensionsRequired");
            wroteExtensions = true;
        }
        json.key(key);
        if (key == "meshes") {
            writeMeshes(json);
        } else if (key == "nodes") {
            writeNodes(json);
        } else if (key == "images") {
            writeImages(json, imageViews);
        } else if (key == "skins") {
            writeSkins(json, streams_.size());
        } else if (key == "materials") {
            writeMaterials(json);
        } else {
            copy(json, value);
        }
    }
    json.key("accessors").beginArray();
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const Stream& s = streams_[i];
        json.beginObject().key("bufferView").value(static_cast<std::uint64_t>(i));
        json.key("componentType").value(s.componentType);
        if (s.normalized) {
            json.key("normalized").value(true);
        }
        json.key("count").value(static_cast<std::uint64_t>(s.count)).key("type").value(s.type);
        if (s.min) {
            auto bound = [&](double v) {
                if (s.integerBounds) {
                    json.value(static_cast<std::int64_t>(v));
                } else {
                    json.value(static_cast<float>(v));
                }
            };
            json.key("min").beginArray();
            for (double v : *s.min) {
                bound(v);
            }
            json.endArray().key("max").beginArray();
            for (double v : *s.max) {
                bound(v);
            }
            json.endArray();
        }
        json.endObject();
    }
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        json.beginObject().key("bufferView").value(static_cast<std::uint64_t>(streams_.size() + images.size() + i));
        json.key("componentType").value(FLOAT);
        json.key("count").value(static_cast<std::uint64_t>(matrixAccessors[i])).key("type").value("MAT4");
        json.endObject();
    }
    json.endArray();
    json.key("bufferViews").beginArray();
    for (const Stream& s : streams_) {
        json.beginObject().key("buffer").value(1);
        json.key("byteOffset").value(static_cast<std::uint64_t>(s.fallbackOffset));
        json.key("byteLength").value(static_cast<std::uint64_t>(s.count * s.stride));
        if (!s.indices) {
            json.key("byteStride").value(static_cast<std::uint64_t>(s.stride));
        }
        json.key("target").value(s.indices ? ELEMENT_ARRAY_BUFFER : ARRAY_BUFFER);
        json.key("extensions").beginObject().key("EXT_meshopt_compression").beginObject();
        json.key("buffer").value(0);
        json.key("byteOffset").value(static_cast<std::uint64_t>(s.offset));
        json.key("byteLength").value(static_cast<std::uint64_t>(s.bytes));
        json.key("byteStride").value(static_cast<std::uint64_t>(s.stride));
        json.key("count").value(static_cast<std::uint64_t>(s.count));
        json.key("mode").value(s.indices ? "TRIANGLES" : "ATTRIBUTES");
        if (s.filter != nullptr) {
            json.key("filter").value(s.filter);
        }
        json.endObject().endObject().endObject();
    }
    for (const std::vector<ImageView>* plain : {&images, &matrices}) {
        for (const ImageView& view : *plain) {
            json.beginObject().key("buffer").value(0);
            json.key("byteOffset").value(static_cast<std::uint64_t>(view.offset));
            json.key("byteLength").value(static_cast<std::uint64_t>(view.bytes)).endObject();
        }
    }
    json.endArray();
    json.key("buffers").beginArray();
    json.beginObject().key("byteLength").value(static_cast<std::uint64_t>(out.buffer.size()));
    if (!bufferUri.empty()) {
        json.key("uri").value(uriOf(bufferUri));
    }
    json.endObject();
    // The runs as a decoder restores them; no bytes of it are stored.
    json.beginObject().key("byteLength").value(static_cast<std::uint64_t>(std::max<std::size_t>(fallback, 1)));
    json.key("extensions").beginObject().key("EXT_meshopt_compression").beginObject();
    json.key("fallback").value(true).endObject().endObject().endObject();
    json.endArray();
    json.endObject();
    out.json = json.take();
    return out;
}

}  // namespace

// Returns new strings, so json and buffer need to live only during the call. A document without
// meshes comes back byte for byte, with the buffer URI it already had.
OptimizedGltf optimizeGltf(std::string_view json, std::string_view buffer, const std::string& bufferUri) {
    try {
        Optimizer optimizer(json, buffer);
        if (!optimizer.hasMeshes()) {
            return {std::string(json), std::string(buffer)};
        }
        return optimizer.run(bufferUri);
    } catch (const simdjson::simdjson_error& error) {
        // The value() calls on simdjson results throw this type when an element has an unexpected
        // kind; it becomes the same Error as the explicit checks raise.
        unexpected(error.what());
    }
}

// Renders the planned output into memory, optimizes it and wraps the result as an output again.
// The returned Output refers to the strings in holder, so the caller must keep holder alive and
// unchanged until the output has been written.
Output optimizedOutput(const Output& output, bool binary, const std::string& bufferUri, OptimizedGltf& holder) {
    // A GLB carries its buffer inside the file, so it gets no URI; an output without buffer bytes
    // gets none either.
    std::string uri = binary ? std::string() : bufferUri;
    std::string json = output.json(output.bufferBytes == 0 ? std::string() : uri);
    std::string buffer;
    buffer.reserve(output.bufferBytes);
    // Collects the streamed pieces in order, so the offsets in the JSON text apply to the string.
    output.buffer([&buffer](std::string_view bytes) { buffer.append(bytes); });
    holder = optimizeGltf(json, buffer, uri);
    return memoryOutput(holder.json, holder.buffer, binary);
}

}  // namespace varn::gltf::detail
