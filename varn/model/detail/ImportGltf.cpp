// glTF and GLB into model records: tinygltf parses the document and its buffers; every accessor is checked here
// against its buffer view and buffer before a value is read.
#include "varn/core/ByteStream.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/Platform.hpp"
#include "varn/model/detail/ImportDetail.hpp"
#include "varn/model/detail/TinyGltf.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace varn::detail {

namespace {

namespace fs = std::filesystem;
using Matrix = std::array<double, 16>;  // column-major, as glTF stores it

// The most primitives (groups) one imported model may have.
constexpr std::size_t maxPrimitives = 65536;

// Written out column by column: elements 0 to 3 are the first column and 12 to 14 the translation.
// It starts every scene walk, stands for "unmoved" when meshes are placed without a scene, and is
// what group() compares against to leave vertices untouched.
constexpr Matrix IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// What tinygltf's file callbacks may read: files below the input's folder, each no further than the largest
// byteLength a buffer declares for it (a sparse file of gigabytes behind a buffer of 36 bytes is not read whole).
struct GltfFiles {
    const ImportContext* context;
    std::map<std::string, std::uint64_t> declared;  // by the uri as the document spells it, percent-decoded
};

std::string percentDecoded(std::string_view uri);

GltfFiles declaredFiles(std::string_view json, const ImportContext& context) {
    GltfFiles files{&context, {}};
    // Only the buffers are kept from this first reading (and no data URI in them): the rest is tinygltf's.
    bool inBuffers = false;
    nlohmann::json::parser_callback_t keep = [&inBuffers](int depth, nlohmann::json::parse_event_t event,
                                                          nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            inBuffers = parsed == "buffers";
            return inBuffers;
        }
        if (event == nlohmann::json::parse_event_t::value && parsed.is_string()) {
            return !parsed.get_ref<const std::string&>().starts_with("data:");
        }
        return depth <= 1 || inBuffers;
    };
    nlohmann::json document = nlohmann::json::parse(json, keep, false);
    if (!document.is_object() || !document.contains("buffers") || !document["buffers"].is_array()) {
        return files;
    }
    for (const nlohmann::json& buffer : document["buffers"]) {
        if (!buffer.is_object() || !buffer.contains("uri") || !buffer["uri"].is_string()) {
            continue;
        }
        std::string uri = buffer["uri"].get<std::string>();
        if (uri.starts_with("data:")) {
            continue;
        }
        std::uint64_t length = buffer.contains("byteLength") && buffer["byteLength"].is_number_unsigned()
                                   ? buffer["byteLength"].get<std::uint64_t>()
                                   : 0;
        std::uint64_t& most =
            files.declared[platform::genericUtf8(platform::pathFromUtf8(percentDecoded(uri)).lexically_normal())];
        most = std::max(most, length);
    }
    return files;
}

// External buffers only from below the input's folder; nothing else of the file system is touched.
bool fileExists(const std::string& path, void* user) {
    const auto* files = static_cast<const GltfFiles*>(user);
    fs::path relative = platform::pathFromUtf8(path).lexically_relative(files->context->folder);
    return files->context->fileBelow(platform::genericUtf8(relative)).has_value();
}

// Paths stay exactly as the document gives them; no home folder or environment variable is
// expanded.
std::string expandPath(const std::string& path, void*) {
    return path;
}

bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    const auto* files = static_cast<const GltfFiles*>(user);
    const ImportContext* context = files->context;
    fs::path relative = platform::pathFromUtf8(path).lexically_relative(context->folder);
    std::optional<fs::path> file = context->fileBelow(platform::genericUtf8(relative));
    if (!file) {
        *err += fmt::format("'{}' is not a file below the input's folder\n", platform::genericUtf8(relative));
        return false;
    }
    auto declared = files->declared.find(platform::genericUtf8(relative.lexically_normal()));
    if (declared == files->declared.end()) {
        *err += fmt::format("'{}' is no buffer the document declares\n", platform::genericUtf8(relative));
        return false;
    }
    try {
        FileStream stream(*file);
        // The declared bytes and no more; tinygltf says so when the file holds fewer.
        std::uint64_t want = std::min<std::uint64_t>(stream.size(), declared->second);
        out->resize(static_cast<std::size_t>(want));
        std::size_t got = want == 0 ? 0 : stream.read(reinterpret_cast<std::byte*>(out->data()), out->size());
        out->resize(got);
        return true;
    } catch (const Error& e) {
        *err += std::string(e.what()) + "\n";
        return false;
    }
}

// Fills the write slot of the callback table. Importing has no need of it, so a call ends as a
// reported error.
bool writeWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    *err += "varn's glTF reader writes no files\n";
    return false;
}

// Images are not decoded here: the bytes of one a data URI embeds are kept as they are (those in a buffer view are
// taken from its buffer once the buffers are checked).
bool keepImage(tinygltf::Image* image, const int, std::string*, std::string*, int, int, const unsigned char* bytes,
               int size, void*) {
    if (image->bufferView < 0 && bytes != nullptr && size > 0) {
        image->image.assign(bytes, bytes + size);
    }
    return true;
}

// Turns %XX escapes of a URI into bytes: "my%20map.dds" becomes "my map.dds". Each escape is
// decoded once, so "%2541" gives "%41" and not "A".
std::string percentDecoded(std::string_view uri) {
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        // Both digits must exist and be hexadecimal; otherwise the percent sign is kept as an
        // ordinary character. In "a%4" the test i + 2 < size is 3 < 3, so nothing past the end is
        // read.
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// The values of one accessor, checked to lie inside its buffer view and buffer.
class AccessorValues {
public:
    // The checks run from the accessor to its view to its buffer, each index proved before it is
    // used. They count on context.fail not returning. Once built, the object holds a plain pointer
    // into the model's buffer, so the model must outlive it and its buffers must not be resized.
    AccessorValues(const tinygltf::Model& model, int index, const std::string& what, const ImportContext& context) {
        if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
            context.fail(fmt::format("{}: accessor {} does not exist", what, index));
        }
        const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
        // Sparse accessors replace some elements with values kept elsewhere; reading only the base
        // view would give wrong numbers without a word, hence the refusal.
        if (a.sparse.isSparse) {
            context.fail(fmt::format("{}: sparse accessors are not imported", what), ErrorKind::unsupported);
        }
        if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size()) {
            context.fail(fmt::format("{}: accessor {} has no buffer view", what, index));
        }
        const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
        if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
            context.fail(fmt::format("{}: buffer view {} has no buffer", what, a.bufferView));
        }
        const std::vector<unsigned char>& buffer = model.buffers[static_cast<std::size_t>(view.buffer)].data;
        int componentSize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
        int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
        // tinygltf answers -1 for types it does not know. Testing before the casts below keeps a
        // negative size from becoming a huge unsigned one.
        if (componentSize <= 0 || components <= 0) {
            context.fail(fmt::format("{}: accessor {} has an unknown component type or type", what, index));
        }
        componentType_ = a.componentType;
        components_ = static_cast<std::size_t>(components);
        componentSize_ = static_cast<std::size_t>(componentSize);
        normalized_ = a.normalized;
        count_ = a.count;
        std::size_t element = components_ * componentSize_;
        // A byteStride of 0 means tightly packed, so three floats step by 12 bytes. Interleaved
        // data has a larger one, such as 32 for position, normal and texture coordinate together.
        stride_ = view.byteStride != 0 ? view.byteStride : element;
        if (stride_ < element) {
            context.fail(fmt::format("{}: buffer view {} strides {} bytes over elements of {}", what, a.bufferView,
                                     stride_, element));
        }
        // Written with a subtraction after the offset is known to fit, since byteOffset +
        // byteLength could wrap around and seem small.
        if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset) {
            context.fail(fmt::format("{}: buffer view {} lies outside its buffer of {} bytes", what, a.bufferView,
                                     buffer.size()));
        }
        std::size_t room = view.byteLength;
        // The last element needs only its own bytes, not a whole stride. With room 40, offset 4,
        // element 12 and stride 12, the division gives (40 - 4 - 12) / 12 = 2, so 3 elements fit
        // and 4 do not. The order of the tests keeps each subtraction from going below zero, and a
        // count of 0 needs only a valid offset.
        bool fits = a.byteOffset <= room &&
                    (count_ == 0 || (element <= room - a.byteOffset &&
                                     count_ - 1 <= (room - a.byteOffset - element) / stride_));
        if (!fits) {
            context.fail(fmt::format("{}: accessor {} of {} elements lies outside its buffer view of {} bytes", what,
                                     index, count_, room));
        }
        data_ = buffer.data() + view.byteOffset + a.byteOffset;
    }

    std::size_t count() const { return count_; }
    std::size_t components() const { return components_; }
    int componentType() const { return componentType_; }

    // Component c of element i, normalised to 0..1 (or -1..1) when the accessor says so.
    double get(std::size_t i, std::size_t c) const {
        // No bounds are checked here: the constructor covers i below count() and c below
        // components(), and callers must stay within them. With stride 32 and floats, element 2,
        // component 1 is read at byte 2 * 32 + 1 * 4 = 68.
        const unsigned char* p = data_ + i * stride_ + c * componentSize_;
        switch (componentType_) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                // Copied rather than read through a cast pointer, because offsets and strides from
                // the document need not be aligned for the type.
                std::memcpy(&f, p, 4);
                return f;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                return normalized_ ? *p / 255.0 : *p;
            case TINYGLTF_COMPONENT_TYPE_BYTE: {
                auto v = static_cast<std::int8_t>(*p);
                // Signed bytes have one value more below zero than above: -128 / 127 is about
                // -1.008, so it is held at -1 and shares that result with -127. The 16-bit case
                // does the same with -32768.
                return normalized_ ? std::max(v / 127.0, -1.0) : v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t v;
                std::memcpy(&v, p, 2);
                return normalized_ ? v / 65535.0 : v;
            }
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                std::int16_t v;
                std::memcpy(&v, p, 2);
                return normalized_ ? std::max(v / 32767.0, -1.0) : v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                std::uint32_t v;
                std::memcpy(&v, p, 4);
                // Every 32-bit integer is exact in a double, so vertex indices come through this
                // path without rounding.
                return v;
            }
            default: {
                double d;
                std::memcpy(&d, p, 8);
                return d;
            }
        }
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t stride_ = 0;
    std::size_t components_ = 0;
    std::size_t componentSize_ = 0;
    int componentType_ = 0;
    bool normalized_ = false;
};

// The product a * b in column-major order: applied to a point, b acts first and a second. walk()
// relies on this when it puts the parent on the left of the node's own matrix.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a[k * 4 + r] * b[c * 4 + k];
            }
            out[c * 4 + r] = sum;
        }
    }
    return out;
}

Matrix localMatrix(const tinygltf::Node& node) {
    // A full matrix takes precedence over separate translation, rotation and scale, which are then
    // not looked at. tinygltf leaves a property the document lacks as an empty vector, so the size
    // tells whether it is there.
    if (node.matrix.size() == 16) {
        Matrix m;
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    // Defaults for whatever is absent: no shift, the identity quaternion in the order x, y, z, w,
    // and a scale of 1.
    std::array<double, 3> t{0, 0, 0};
    std::array<double, 4> q{0, 0, 0, 1};
    std::array<double, 3> s{1, 1, 1};
    if (node.translation.size() == 3) {
        std::copy(node.translation.begin(), node.translation.end(), t.begin());
    }
    if (node.rotation.size() == 4) {
        std::copy(node.rotation.begin(), node.rotation.end(), q.begin());
    }
    if (node.scale.size() == 3) {
        std::copy(node.scale.begin(), node.scale.end(), s.begin());
    }
    // The usual rotation matrix of a unit quaternion; its length is not checked or corrected here.
    double x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix r{1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
             2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
             2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
             0,                       0,                       0,                       1};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            // Scaling whole columns multiplies the scale in on the right, so a point is scaled,
            // then rotated, then shifted. Without rotation, scale 2 and translation 5 take x = 1
            // to 7.
            r[c * 4 + k] *= s[c];
        }
    }
    r[12] = t[0];
    r[13] = t[1];
    r[14] = t[2];
    return r;
}

using Vec3 = std::array<double, 3>;

Vec3 unit(const Vec3& v) {
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return length > 0 && std::isfinite(length) ? Vec3{v[0] / length, v[1] / length, v[2] / length} : v;
}

// How a node's transform moves what hangs from it: points by the matrix, directions by its 3x3 part, normals by
// the inverse transpose of that part (so they stay across a surface scaled unevenly), all renormalised. A negative
// determinant mirrors: the triangles turn round and the tangents' handedness flips.
class Placement {
public:
    explicit Placement(const Matrix& m) : m_(m), moved_(m != IDENTITY) {
        auto a = [&](int r, int c) { return m[c * 4 + r]; };
        // cofactor(r, c) = det * inverse(c, r): the inverse transpose up to the determinant.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                cofactor_[r * 3 + c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
            }
        }
        determinant_ = a(0, 0) * cofactor_[0] + a(0, 1) * cofactor_[1] + a(0, 2) * cofactor_[2];
    }

    bool mirrors() const { return determinant_ < 0; }

    Vec3 point(const Vec3& p) const {
        if (!moved_) {
            return p;
        }
        return {m_[0] * p[0] + m_[4] * p[1] + m_[8] * p[2] + m_[12], m_[1] * p[0] + m_[5] * p[1] + m_[9] * p[2] + m_[13],
                m_[2] * p[0] + m_[6] * p[1] + m_[10] * p[2] + m_[14]};
    }

    Vec3 direction(const Vec3& d) const {
        if (!moved_) {
            return d;
        }
        return unit({m_[0] * d[0] + m_[4] * d[1] + m_[8] * d[2], m_[1] * d[0] + m_[5] * d[1] + m_[9] * d[2],
                     m_[2] * d[0] + m_[6] * d[1] + m_[10] * d[2]});
    }

    Vec3 normal(const Vec3& n) const {
        if (!moved_) {
            return n;
        }
        // Dividing by the determinant keeps the normal's side when the transform mirrors; only its sign matters
        // before renormalising.
        double sign = determinant_ < 0 ? -1.0 : 1.0;
        const auto& k = cofactor_;
        return unit({sign * (k[0] * n[0] + k[1] * n[1] + k[2] * n[2]), sign * (k[3] * n[0] + k[4] * n[1] + k[5] * n[2]),
                     sign * (k[6] * n[0] + k[7] * n[1] + k[8] * n[2])});
    }

private:
    Matrix m_;
    bool moved_;
    std::array<double, 9> cofactor_{};
    double determinant_ = 1;
};

// The text of a string member of an object value, or nothing.
std::optional<std::string> textOf(const tinygltf::Value& object, const char* key) {
    if (!object.IsObject() || !object.Has(key)) {
        return std::nullopt;
    }
    const tinygltf::Value& v = object.Get(key);
    if (!v.IsString()) {
        return std::nullopt;
    }
    return v.Get<std::string>();
}

const tinygltf::Value& varnExtras(const tinygltf::Value& extras) {
    static const tinygltf::Value none;
    return extras.IsObject() && extras.Has("varn") && extras.Get("varn").IsObject() ? extras.Get("varn") : none;
}

// What a mesh's extras say of the render set it came from.
struct SetExtras {
    std::optional<int> renderSet;
    std::string vertexFormat;
    std::optional<std::vector<std::string>> streams;
    std::optional<std::vector<std::optional<std::string>>> nodes;
    std::optional<bool> treatAsWorldSpaceObject;
};

SetExtras setExtras(const tinygltf::Mesh& mesh) {
    SetExtras out;
    const tinygltf::Value& v = varnExtras(mesh.extras);
    if (!v.IsObject()) {
        return out;
    }
    if (v.Has("renderSet") && v.Get("renderSet").IsInt() && v.Get("renderSet").GetNumberAsInt() >= 0) {
        out.renderSet = v.Get("renderSet").GetNumberAsInt();
    }
    out.vertexFormat = textOf(v, "vertexFormat").value_or("");
    auto texts = [&](const char* key) -> std::optional<std::vector<std::string>> {
        if (!v.Has(key) || !v.Get(key).IsArray()) {
            return std::nullopt;
        }
        std::vector<std::string> list;
        const tinygltf::Value& array = v.Get(key);
        for (std::size_t i = 0; i < array.ArrayLen(); ++i) {
            if (array.Get(static_cast<int>(i)).IsString()) {
                list.push_back(array.Get(static_cast<int>(i)).Get<std::string>());
            }
        }
        return list;
    };
    out.streams = texts("streams");
    if (v.Has("treatAsWorldSpaceObject") && v.Get("treatAsWorldSpaceObject").IsBool()) {
        out.treatAsWorldSpaceObject = v.Get("treatAsWorldSpaceObject").Get<bool>();
    }
    if (auto nodes = texts("nodes")) {
        out.nodes.emplace(nodes->begin(), nodes->end());
    }
    return out;
}

std::optional<std::string> nodeIdentifier(const tinygltf::Node& node) {
    return textOf(varnExtras(node.extras), "identifier");
}

int groupOf(const tinygltf::Primitive& primitive) {
    const tinygltf::Value& v = varnExtras(primitive.extras);
    if (v.IsObject() && v.Has("group") && v.Get("group").IsInt()) {
        return v.Get("group").GetNumberAsInt();
    }
    return -1;
}

struct Placed {
    int mesh;
    Matrix transform;                   // into the space of its nearest scene node (or the scene's)
    std::optional<std::string> bound;   // that scene node's identifier
};

// A node of the scene tree as the glTF has it: its identifier, its parent among these, and its transform relative to
// that parent.
struct TreeNode {
    std::string identifier;
    int parent = -1;
    Matrix transform;
};

// A transform of the glTF's space as the visual stores it: the twelve numbers of the rows (the three axes' images,
// then the translation), with the axes of the scene's stored space.
// A number as the visual will hold it: six decimals of the nearest f32 (so the rounding of a rotation's 1e-16 goes),
// and 0 rather than -0.
double visualNumber(double x) {
    if (!std::isfinite(x)) {
        return x;
    }
    std::string text = fixed6(static_cast<float>(x));
    return std::strtod(text.c_str(), nullptr) + 0.0;
}

std::vector<double> storedTransform(const Matrix& m) {
    // Column k of the column-major matrix is the image of axis k (the translation last): the visual's row k.
    std::array<double, 16> stored = axes::GLTF_TO_STORED.conjugate(m);
    std::vector<double> out(12);
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t r = 0; r < 3; ++r) {
            out[k * 3 + r] = visualNumber(stored[k * 4 + r]);
        }
    }
    return out;
}

// A material's fields and properties from the extras varn's glTF writer gives it.
void materialFromValue(const tinygltf::Value& extras, Material& out) {
    std::vector<MaterialProperty> properties;
    if (extras.Has("properties") && extras.Get("properties").IsArray()) {
        const tinygltf::Value& list = extras.Get("properties");
        for (std::size_t i = 0; i < list.ArrayLen(); ++i) {
            const tinygltf::Value& p = list.Get(static_cast<int>(i));
            std::optional<std::string> name = textOf(p, "name");
            if (name) {
                properties.push_back({*name, textOf(p, "type").value_or(""), textOf(p, "value").value_or("")});
            }
        }
    }
    materialFromExtras(textOf(extras, "identifier").value_or(""), textOf(extras, "fx").value_or(""),
                       textOf(extras, "collisionFlags").value_or(""), textOf(extras, "materialKind").value_or(""),
                       properties, out);
}

class GltfImport {
public:
    GltfImport(const tinygltf::Model& model, ImportContext& context, std::uint64_t inputBytes)
        : model_(model), context_(context) {
        // Primitives may share accessors and nodes may share meshes: what the records take is held to a budget in
        // proportion to the bytes read, so a small file cannot ask for a huge model.
        std::uint64_t bytes = inputBytes;
        for (const tinygltf::Buffer& buffer : model.buffers) {
            bytes += buffer.data.size();
        }
        budget_ = 64 * bytes + (std::uint64_t(256) << 20);
        // An embedded image over the texture limit is not copied: its length alone says it is left out.
        std::uint64_t most = context.options.maxTextureBytes;
        for (const tinygltf::Image& image : model.images) {
            Bytes& kept = imageBytes_.emplace_back();
            std::uint64_t& size = imageSizes_.emplace_back();
            if (image.bufferView >= 0) {
                auto view = static_cast<std::size_t>(image.bufferView);
                if (view < model.bufferViews.size()) {
                    const tinygltf::BufferView& v = model.bufferViews[view];
                    if (v.buffer >= 0 && static_cast<std::size_t>(v.buffer) < model.buffers.size()) {
                        const auto& data = model.buffers[static_cast<std::size_t>(v.buffer)].data;
                        if (v.byteOffset <= data.size() && v.byteLength <= data.size() - v.byteOffset) {
                            size = v.byteLength;
                            const auto* first = reinterpret_cast<const std::byte*>(data.data() + v.byteOffset);
                            if (size <= most) {
                                kept.assign(first, first + v.byteLength);
                            }
                        }
                    }
                }
            } else if (image.uri.empty() || image.uri.starts_with("data:")) {
                size = image.image.size();
                const auto* first = reinterpret_cast<const std::byte*>(image.image.data());
                if (size <= most) {
                    kept.assign(first, first + image.image.size());
                }
            }
        }
    }

    // What the scene unfolds into, checked before a record is made: nodes may place one mesh many times and
    // primitives may share one accessor, so a small file can name more groups and vertices than memory holds.
    void checkUnfolding(const std::vector<Placed>& placed) const {
        constexpr std::size_t maxGroups = maxPrimitives;
        std::size_t groups = 0;
        std::uint64_t vertices = 0;
        std::uint64_t stored = 0;
        std::set<int> seen;
        for (const Placed& p : placed) {
            const tinygltf::Mesh& mesh = model_.meshes[static_cast<std::size_t>(p.mesh)];
            groups += mesh.primitives.size();
            if (groups > maxGroups) {
                context_.fail(fmt::format("the scene places more than {} primitives, more than a model may have",
                                          maxGroups),
                              ErrorKind::limit);
            }
            for (const tinygltf::Primitive& primitive : mesh.primitives) {
                auto position = primitive.attributes.find("POSITION");
                if (position == primitive.attributes.end() || position->second < 0 ||
                    static_cast<std::size_t>(position->second) >= model_.accessors.size()) {
                    continue;  // the group says what is wrong
                }
                std::uint64_t count = model_.accessors[static_cast<std::size_t>(position->second)].count;
                vertices += count;
                if (seen.insert(position->second).second) {
                    stored += count;
                }
            }
        }
        // Placing a mesh (or sharing an accessor) a few times over is what scenes do; a million times is not.
        std::uint64_t allowed = std::max<std::uint64_t>(std::uint64_t{1} << 20, 16 * stored);
        if (vertices > allowed) {
            context_.fail(fmt::format("the scene unfolds {} stored vertices into {}, more than the {} it may",
                                      stored, vertices, allowed),
                          ErrorKind::limit);
        }
    }

    ImportedModel run() {
        ImportedModel out;
        std::vector<Placed> placed = placements();
        checkUnfolding(placed);
        out.model.nodes["Scene Root"] = sceneTree();
        // Meshes of one render set (their extras say which) go back into it, in the order of their groups.
        std::map<int, std::size_t> setOfIndex;
        std::vector<std::vector<std::pair<int, GroupView>>> groups;
        for (const Placed& p : placed) {
            const tinygltf::Mesh& mesh = model_.meshes[static_cast<std::size_t>(p.mesh)];
            SetExtras extras = setExtras(mesh);
            std::size_t s = groups.size();
            bool joined = false;
            if (extras.renderSet) {
                auto [at, added] = setOfIndex.emplace(*extras.renderSet, groups.size());
                s = at->second;
                joined = !added;
            }
            if (!joined) {
                groups.emplace_back();
                RenderSetView set;
                if (extras.nodes) {
                    set.nodes = *extras.nodes;
                } else {
                    set.nodes.emplace_back(p.bound.value_or("Scene Root"));
                }
                set.treatAsWorldSpaceObject = extras.treatAsWorldSpaceObject;
                out.model.renderSets.push_back(std::move(set));
                std::string format = context_.options.format;
                if (format.empty() && !extras.vertexFormat.empty() && knownVertexFormat(extras.vertexFormat)) {
                    format = extras.vertexFormat;
                }
                out.formats.push_back(format.empty() ? chooseFormat(mesh) : format);
                streams_.push_back(extras.streams);
            }
            const VertexFormat& format = vertexFormatNamed(out.formats[s]);
            for (std::size_t i = 0; i < mesh.primitives.size(); ++i) {
                int g = groupOf(mesh.primitives[i]);
                groups[s].emplace_back(g < 0 ? std::numeric_limits<int>::max() : g,
                                       group(mesh, i, Placement(p.transform), format, streams_[s], out.model));
            }
        }
        for (std::size_t s = 0; s < groups.size(); ++s) {
            std::stable_sort(groups[s].begin(), groups[s].end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            RenderSetView& set = out.model.renderSets[s];
            bool colours = false, uv2 = false;
            for (auto& [g, group] : groups[s]) {
                colours = colours || !group.vertices.colours().empty();
                uv2 = uv2 || !group.vertices.uv2().empty();
                set.groups.push_back(std::move(group));
            }
            // What the game model writer will write: the format, and one stream (colours before uv2).
            set.vertexFormat = out.formats[s];
            if (colours || uv2) {
                set.streams = {colours ? "colour" : "uv2"};
            }
        }
        // The sets in the order of their indices in the visual; those of meshes without one follow as met.
        std::vector<std::size_t> order(groups.size());
        for (std::size_t s = 0; s < order.size(); ++s) {
            order[s] = s;
        }
        std::vector<int> rank(groups.size(), std::numeric_limits<int>::max());
        for (const auto& [index, s] : setOfIndex) {
            rank[s] = index;
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
        std::vector<RenderSetView> sets;
        std::vector<std::string> formats;
        for (std::size_t s : order) {
            sets.push_back(std::move(out.model.renderSets[s]));
            formats.push_back(out.formats[s]);
        }
        out.model.renderSets = std::move(sets);
        out.formats = std::move(formats);
        out.format = out.formats.empty() ? (context_.options.format.empty() ? "xyznuv" : context_.options.format)
                                         : out.formats.front();
        out.model.boundingBox = boundingBox(out);
        return out;
    }

private:
    // A glTF node stands for a node of the visual's tree when its extras name one, or when the template has a node
    // of its name.
    std::optional<std::string> visualNode(const tinygltf::Node& node) const {
        if (auto identifier = nodeIdentifier(node)) {
            return identifier;
        }
        if (context_.options.like != nullptr && !node.name.empty() && likeNodes_.count(node.name) != 0) {
            return node.name;
        }
        return std::nullopt;
    }

    // Meshes as the default scene (or the first) places them; every mesh once, unmoved, when there is no scene.
    std::vector<Placed> placements() {
        if (context_.options.like != nullptr && context_.options.like->nodes) {
            collectNames(*context_.options.like->nodes, likeNodes_, 0);
            likeNodes_.insert("Scene Root");
        }
        std::vector<Placed> out;
        int scene = model_.defaultScene >= 0 ? model_.defaultScene : 0;
        if (model_.scenes.empty() || static_cast<std::size_t>(scene) >= model_.scenes.size()) {
            for (std::size_t m = 0; m < model_.meshes.size(); ++m) {
                out.push_back({static_cast<int>(m), IDENTITY, std::nullopt});
            }
            return out;
        }
        std::vector<bool> visited(model_.nodes.size(), false);
        for (int root : model_.scenes[static_cast<std::size_t>(scene)].nodes) {
            walk(root, IDENTITY, -1, visited, out, 0);
        }
        return out;
    }

    static void collectNames(const SceneNode& node, std::set<std::string>& names, int depth) {
        if (depth > 1000) {
            return;
        }
        for (const auto& [name, child] : node.children) {
            names.insert(name);
            collectNames(child, names, depth + 1);
        }
    }

    // since: the transform from the nearest node of the scene tree above (or the scene) down to this node's parent.
    void walk(int index, const Matrix& since, int treeParent, std::vector<bool>& visited, std::vector<Placed>& out,
              int depth) {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.nodes.size()) {
            context_.fail(fmt::format("node {} does not exist", index));
        }
        // A node reached twice would be a cycle or a shared child; glTF allows neither.
        if (visited[static_cast<std::size_t>(index)] || depth > 1000) {
            context_.fail(fmt::format("node {} is reached twice in the scene", index));
        }
        visited[static_cast<std::size_t>(index)] = true;
        const tinygltf::Node& node = model_.nodes[static_cast<std::size_t>(index)];
        Matrix transform = multiply(since, localMatrix(node));
        std::optional<std::string> identifier = visualNode(node);
        if (identifier) {
            // A node of the tree keeps its transform there; what hangs below it stays in its space.
            tree_.push_back({*identifier, treeParent, transform});
            treeParent = static_cast<int>(tree_.size() - 1);
            transform = IDENTITY;
        }
        if (node.mesh >= 0) {
            if (static_cast<std::size_t>(node.mesh) >= model_.meshes.size()) {
                context_.fail(fmt::format("node {}: mesh {} does not exist", index, node.mesh));
            }
            std::optional<std::string> bound;
            if (treeParent >= 0) {
                bound = tree_[static_cast<std::size_t>(treeParent)].identifier;
            }
            out.push_back({node.mesh, transform, bound});
        }
        for (int child : node.children) {
            walk(child, transform, treeParent, visited, out, depth + 1);
        }
    }

    // The scene tree of the visual from the glTF nodes that stand for its nodes: the first "Scene Root" at the top
    // is the root, the others at the top hang below it. The template's nodes that the glTF lacks keep their places.
    SceneNode sceneTree() {
        SceneNode root;
        const SceneNode* like = context_.options.like != nullptr && context_.options.like->nodes
                                    ? &*context_.options.like->nodes
                                    : nullptr;
        root.transform = like != nullptr ? like->transform : std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        int top = -1;
        for (std::size_t i = 0; i < tree_.size(); ++i) {
            if (tree_[i].parent < 0 && tree_[i].identifier == "Scene Root") {
                top = static_cast<int>(i);
                break;
            }
        }
        if (top >= 0) {
            root.transform = nodeTransform(tree_[static_cast<std::size_t>(top)]);
        }
        std::vector<std::vector<std::size_t>> children(tree_.size() + 1);
        for (std::size_t i = 0; i < tree_.size(); ++i) {
            if (static_cast<int>(i) == top) {
                continue;
            }
            int parent = tree_[i].parent < 0 ? top : tree_[i].parent;
            children[parent < 0 ? tree_.size() : static_cast<std::size_t>(parent)].push_back(i);
        }
        std::function<void(SceneNode&, std::size_t, const SceneNode*)> build = [&](SceneNode& into, std::size_t at,
                                                                                   const SceneNode* original) {
            for (std::size_t c : children[at]) {
                SceneNode& child = into.children[tree_[c].identifier];
                child.transform = nodeTransform(tree_[c]);
                const SceneNode* was = original != nullptr ? original->children.find(tree_[c].identifier) : nullptr;
                build(child, c, was);
            }
            if (original != nullptr) {
                for (const auto& [name, child] : original->children) {
                    if (into.children.find(name) == nullptr && !inTree(name)) {
                        into.children[name] = child;
                    }
                }
            }
        };
        build(root, top < 0 ? tree_.size() : static_cast<std::size_t>(top), like);
        return root;
    }

    // A node's transform as the visual will hold it; numbers past what a float holds are refused, not written as
    // "inf" for the reader to fail on.
    std::vector<double> nodeTransform(const TreeNode& node) const {
        std::vector<double> out = storedTransform(node.transform);
        for (double v : out) {
            if (!std::isfinite(static_cast<float>(v))) {
                context_.fail(fmt::format("node '{}': its transform holds {}, which a visual cannot", node.identifier, v));
            }
        }
        return out;
    }

    bool inTree(const std::string& name) const {
        return std::any_of(tree_.begin(), tree_.end(), [&](const TreeNode& n) { return n.identifier == name; });
    }

    std::string chooseFormat(const tinygltf::Mesh& mesh) const {
        bool tangents = false;
        bool joints = false;
        for (const tinygltf::Primitive& p : mesh.primitives) {
            tangents = tangents || p.attributes.count("TANGENT") != 0;
            joints = joints || ((p.attributes.count("JOINTS_0") != 0 || p.attributes.count("_JOINTS_0") != 0) &&
                                (p.attributes.count("WEIGHTS_0") != 0 || p.attributes.count("_WEIGHTS_0") != 0));
        }
        return joints ? "xyznuviiiwwtb" : tangents ? "xyznuvtb" : "xyznuv";
    }

    // Returns the accessor index of the first name present, so names are listed in order of
    // preference, or null when there is none. The pointer leads into the primitive's own map and
    // is valid as long as the model is.
    const int* attribute(const tinygltf::Primitive& p, std::initializer_list<const char*> names) const {
        for (const char* name : names) {
            auto found = p.attributes.find(name);
            if (found != p.attributes.end()) {
                return &found->second;
            }
        }
        return nullptr;
    }

    // The box the scene's extras carry (in the visual's stored axes); without one, the box of the geometry.
    std::array<std::vector<double>, 2> boundingBox(const ImportedModel& out) const {
        std::array<double, 3> low{INFINITY, INFINITY, INFINITY};
        std::array<double, 3> high{-INFINITY, -INFINITY, -INFINITY};
        int scene = model_.defaultScene >= 0 ? model_.defaultScene : 0;
        if (static_cast<std::size_t>(scene) < model_.scenes.size()) {
            const tinygltf::Value& v = varnExtras(model_.scenes[static_cast<std::size_t>(scene)].extras);
            if (v.IsObject() && v.Has("boundingBox") && v.Get("boundingBox").IsArray() &&
                v.Get("boundingBox").ArrayLen() == 2) {
                std::array<std::array<double, 3>, 2> corners{};
                bool ok = true;
                for (int c = 0; c < 2; ++c) {
                    const tinygltf::Value& corner = v.Get("boundingBox").Get(c);
                    ok = ok && corner.IsArray() && corner.ArrayLen() == 3;
                    for (int k = 0; ok && k < 3; ++k) {
                        ok = corner.Get(k).IsNumber() && std::isfinite(corner.Get(k).GetNumberAsDouble());
                        corners[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
                            ok ? corner.Get(k).GetNumberAsDouble() : 0.0;
                    }
                }
                if (ok) {
                    // The box the visual had, as it had it: the game's boxes need not be tight.
                    return {std::vector<double>(corners[0].begin(), corners[0].end()),
                            std::vector<double>(corners[1].begin(), corners[1].end())};
                }
            }
        }
        // The stored positions: f32 values in the stored axes, the first three of every vertex.
        for (const RenderSetView& set : out.model.renderSets) {
            for (const GroupView& g : set.groups) {
                ByteView stored = g.vertices.bytes();
                std::size_t size = g.vertices.empty() ? 0 : g.vertices.format()->SIZE;
                for (std::size_t at = 0; at < g.vertices.size(); ++at) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        float f;
                        std::memcpy(&f, stored.data() + at * size + 4 * k, 4);
                        low[k] = std::min(low[k], static_cast<double>(f));
                        high[k] = std::max(high[k], static_cast<double>(f));
                    }
                }
            }
        }
        if (low[0] > high[0]) {
            return {};
        }
        return {std::vector<double>(low.begin(), low.end()), std::vector<double>(high.begin(), high.end())};
    }

    // The primitive's vertices packed as the format stores them and its triangles as the primitives file stores
    // them (each reversed, 32 bits an index), kept in into.
    GroupView group(const tinygltf::Mesh& mesh, std::size_t p, const Placement& placement, const VertexFormat& format,
                    const std::optional<std::vector<std::string>>& streams, ModelView& into) {
        const tinygltf::Primitive& primitive = mesh.primitives[p];
        std::string where = fmt::format("mesh '{}', primitive {}", mesh.name, p);
        int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
        if (mode != TINYGLTF_MODE_TRIANGLES) {
            static constexpr const char* modes[] = {"points",    "lines",          "line loop",   "line strip",
                                                    "triangles", "triangle strip", "triangle fan"};
            context_.fail(fmt::format("{}: mode {} ({}); only triangles are imported", where, mode,
                                      mode >= 0 && mode < 7 ? modes[mode] : "unknown"),
                          ErrorKind::unsupported);
        }
        const int* position = attribute(primitive, {"POSITION"});
        if (position == nullptr) {
            context_.fail(where + ": no POSITION attribute");
        }
        AccessorValues positions(model_, *position, where + " POSITION", context_);
        std::size_t count = positions.count();
        charge(count * (format.SIZE + 12), where);
        auto optional = [&](std::initializer_list<const char*> names, std::size_t components,
                            const char* what) -> std::optional<AccessorValues> {
            const int* index = attribute(primitive, names);
            if (index == nullptr) {
                return std::nullopt;
            }
            AccessorValues values(model_, *index, where + " " + what, context_);
            if (values.count() != count || values.components() < components) {
                context_.fail(fmt::format("{}: {} has {} elements of {} components, POSITION {} of 3", where, what,
                                          values.count(), values.components(), count));
            }
            return values;
        };
        if (positions.components() != 3) {
            context_.fail(where + ": POSITION is not of three components");
        }
        auto kept = [&](const char* kind) {
            return !streams || std::find(streams->begin(), streams->end(), kind) != streams->end();
        };
        std::optional<AccessorValues> normals = optional({"NORMAL"}, 3, "NORMAL");
        std::optional<AccessorValues> uvs = optional({"TEXCOORD_0"}, 2, "TEXCOORD_0");
        std::optional<AccessorValues> uv2s = optional({"TEXCOORD_1"}, 2, "TEXCOORD_1");
        std::optional<AccessorValues> tangents = optional({"TANGENT"}, 4, "TANGENT");
        std::optional<AccessorValues> colours = optional({"COLOR_0"}, 3, "COLOR_0");
        std::optional<AccessorValues> joints = optional({"JOINTS_0", "_JOINTS_0"}, 3, "JOINTS_0");
        std::optional<AccessorValues> weights = optional({"WEIGHTS_0", "_WEIGHTS_0"}, 2, "WEIGHTS_0");
        if (!kept("uv2")) {
            uv2s.reset();
        }
        if (!kept("colour")) {
            colours.reset();
        }

        std::vector<std::uint32_t> indices;
        if (primitive.indices >= 0) {
            AccessorValues list(model_, primitive.indices, where + " indices", context_);
            if (list.components() != 1 || list.componentType() == TINYGLTF_COMPONENT_TYPE_FLOAT) {
                context_.fail(where + ": the indices are not integers");
            }
            charge(list.count() * 8, where);
            indices.resize(list.count());
            for (std::size_t i = 0; i < list.count(); ++i) {
                double index = list.get(i, 0);
                if (index < 0 || index >= static_cast<double>(count)) {
                    context_.fail(fmt::format("{}: index {} ({}) is outside the {} vertices", where, i, index, count));
                }
                indices[i] = static_cast<std::uint32_t>(index);
            }
        } else {
            if (count > std::numeric_limits<std::uint32_t>::max()) {
                context_.fail(fmt::format("{}: {} vertices, more than 32 bits count", where, count), ErrorKind::limit);
            }
            indices.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                indices[i] = static_cast<std::uint32_t>(i);
            }
        }
        if (indices.size() % 3 != 0) {
            context_.fail(fmt::format("{}: {} indices, not whole triangles", where, indices.size()));
        }
        auto pointAt = [&](std::size_t i) {
            return recordFromGltf(placement.point({positions.get(i, 0), positions.get(i, 1), positions.get(i, 2)}));
        };
        // Without normals of its own the primitive takes those of its surface, in the records' winding (a
        // mirroring transform's turn of the triangles comes after).
        std::vector<Vec3> filled;
        if (!normals) {
            std::vector<Vec3> points(count);
            for (std::size_t i = 0; i < count; ++i) {
                points[i] = pointAt(i);
            }
            if (placement.mirrors()) {
                for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
                    std::swap(indices[t + 1], indices[t + 2]);
                }
            }
            filled.resize(count);
            fillNormals(points, indices, filled, std::vector<bool>(count, false));
            if (placement.mirrors()) {
                for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
                    std::swap(indices[t + 1], indices[t + 2]);
                }
            }
        }

        auto vertices = madeBytes(count * format.SIZE);
        auto colourBytes = madeBytes(colours ? count * 4 : 0);
        auto uv2Bytes = madeBytes(uv2s ? count * 8 : 0);
        Vertex v;
        for (std::size_t i = 0; i < count; ++i) {
            v = Vertex{};
            v.position = pointAt(i);
            if (normals) {
                v.normal = recordFromGltf(placement.normal({normals->get(i, 0), normals->get(i, 1), normals->get(i, 2)}));
            } else {
                v.normal = filled[i];
            }
            // glTF's texture origin is the top-left corner, the records' the bottom-left one.
            v.uv = uvs ? std::array<double, 2>{uvs->get(i, 0), 1.0 - uvs->get(i, 1)} : std::array<double, 2>{0.0, 1.0};
            if (uv2s) {
                v.uv2 = std::array<double, 2>{uv2s->get(i, 0), uv2s->get(i, 1)};
            }
            if (colours) {
                auto byte = [&](std::size_t c) {
                    double value = c < colours->components() ? colours->get(i, c) : 1.0;
                    if (colours->componentType() == TINYGLTF_COMPONENT_TYPE_FLOAT || value <= 1.0) {
                        value *= 255.0;
                    }
                    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(value), 0.0, 255.0));
                };
                // The engine's colours are B G R A in memory.
                v.colour = std::array<std::uint8_t, 4>{byte(2), byte(1), byte(0), byte(3)};
            }
            if (joints && weights) {
                std::array<std::uint8_t, 3> index{};
                for (std::size_t k = 0; k < 3; ++k) {
                    index[k] = static_cast<std::uint8_t>(std::clamp(joints->get(i, k), 0.0, 255.0));
                }
                v.index = index;
                double w0 = weights->get(i, 0), w1 = weights->get(i, 1);
                v.weight = std::array<double, 3>{w0, w1, 1.0 - w0 - w1};
            }
            if (tangents) {
                Vec3 t = recordFromGltf(placement.direction({tangents->get(i, 0), tangents->get(i, 1), tangents->get(i, 2)}));
                double w = tangents->get(i, 3) * (placement.mirrors() ? -1.0 : 1.0);
                setTangent(v, t, w, format);
            }
            packVertex(vertices->data() + i * format.SIZE, v, format, where, i);
            packStreams(colours ? colourBytes->data() + i * 4 : nullptr, uv2s ? uv2Bytes->data() + i * 8 : nullptr, v);
        }
        // A mirroring transform turns the surface inside out: each triangle reversed keeps the front outside, and
        // the primitives file stores every triangle reversed again.
        bool mirrors = placement.mirrors();
        auto stored = madeBytes(indices.size() * 4);
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            std::array<std::uint32_t, 3> corners = mirrors ? std::array{indices[t + 1], indices[t + 2], indices[t]}
                                                           : std::array{indices[t + 2], indices[t + 1], indices[t]};
            storeIndices(stored->data() + t * 4, corners);
        }
        GroupView group;
        group.vertices = VertexRun(format, *vertices, *colourBytes, *uv2Bytes);
        group.indices = IndexRun(*stored, 4, 0, indices.size(), 0);
        into.madeVertices.push_back(std::move(vertices));
        for (auto* stream : {&colourBytes, &uv2Bytes}) {
            if (!(*stream)->empty()) {
                into.madeVertices.push_back(std::move(*stream));
            }
        }
        into.madeIndices.push_back(std::move(stored));
        group.material = material(primitive.material);
        return group;
    }

    // The image a texture shows (the DDS one of MSFT_texture_dds when there is one), or nothing.
    std::optional<int> imageOf(int index, const std::string& material) {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.textures.size()) {
            return std::nullopt;
        }
        const tinygltf::Texture& texture = model_.textures[static_cast<std::size_t>(index)];
        int source = texture.source;
        if (auto dds = texture.extensions.find("MSFT_texture_dds"); dds != texture.extensions.end()) {
            const tinygltf::Value& ddsSource = dds->second.Get("source");
            if (ddsSource.IsInt()) {
                source = ddsSource.GetNumberAsInt();
            }
        }
        if (source < 0 || static_cast<std::size_t>(source) >= model_.images.size()) {
            context_.diagnostics().warning(
                fmt::format("material '{}': texture {} has no image; left out", material, index), context_.name);
            return std::nullopt;
        }
        return source;
    }

    // The path a slot of the material names for the image: the path it had (its extras or the template say it),
    // else the texture root and the image's name, as a DDS file.
    void texture(int index, const std::string& material, std::optional<std::string>& slot, TextureKind kind) {
        std::optional<int> source = imageOf(index, material);
        if (!source) {
            return;
        }
        const tinygltf::Image& image = model_.images[static_cast<std::size_t>(*source)];
        ImageSource from;
        from.label = image.uri.empty() || image.uri.starts_with("data:")
                         ? (image.name.empty() ? fmt::format("image {}", *source) : image.name)
                         : percentDecoded(image.uri);
        if (image.uri.empty() || image.uri.starts_with("data:")) {
            from.embedded = &imageBytes_[static_cast<std::size_t>(*source)];
            from.size = imageSizes_[static_cast<std::size_t>(*source)];
            from.mimeType = image.mimeType;
        } else {
            from.uri = from.label;
        }
        slot = context_.textureReference(from, slot, material, kind);
    }

    Material material(int index) {
        Material out;
        out.fx = context_.options.fx;
        if (index < 0 || static_cast<std::size_t>(index) >= model_.materials.size()) {
            out.identifier = "default";
            return out;
        }
        const tinygltf::Material& m = model_.materials[static_cast<std::size_t>(index)];
        std::string name = m.name.empty() ? fmt::format("material_{}", index) : m.name;
        out.identifier = name;
        const tinygltf::Value& extras = varnExtras(m.extras);
        bool kept = false;
        if (extras.IsObject()) {
            kept = true;
            materialFromValue(extras, out);
        } else if (context_.options.like != nullptr) {
            if (const Material* like = context_.options.like->materials.find(name)) {
                out = *like;
                kept = true;
            }
        }
        if (!kept) {
            if (m.doubleSided) {
                out.doubleSided = 1;
            }
            if (m.alphaMode == "MASK") {
                double cutoff = std::isfinite(m.alphaCutoff) ? std::clamp(m.alphaCutoff, 0.0, 1.0) : 0.5;
                out.alphaReference = static_cast<std::int64_t>(std::nearbyint(cutoff * 255.0));
            }
        }
        std::string label = out.identifier.value_or(name);
        texture(m.pbrMetallicRoughness.baseColorTexture.index, label, out.diffuseMap, TextureKind::colour);
        texture(m.normalTexture.index, label, out.normalMap, TextureKind::normal);
        if (auto specular = m.extensions.find("KHR_materials_specular"); specular != m.extensions.end()) {
            const tinygltf::Value& info = specular->second.Get("specularColorTexture");
            if (info.IsObject() && info.Get("index").IsInt()) {
                texture(info.Get("index").GetNumberAsInt(), label, out.specularMap, TextureKind::colour);
            }
        }
        // A flat colour (no texture) is kept where the effect can read it.
        const std::vector<double>& factor = m.pbrMetallicRoughness.baseColorFactor;
        if (!kept && m.pbrMetallicRoughness.baseColorTexture.index < 0 && factor.size() == 4 &&
            factor != std::vector<double>{1, 1, 1, 1}) {
            setProperty(out, "diffuseColour", "Vector4", numberText(factor));
        }
        return out;
    }

    // The total is kept over all groups, so many modest primitives reach the limit just as one
    // large one does.
    void charge(std::uint64_t bytes, const std::string& where) {
        used_ += bytes;
        if (used_ > budget_) {
            context_.fail(fmt::format("{}: the model would take more than the limit of {} bytes", where, budget_),
                          ErrorKind::limit);
        }
    }

    const tinygltf::Model& model_;
    ImportContext& context_;
    std::uint64_t budget_ = 0;
    std::uint64_t used_ = 0;
    std::vector<TreeNode> tree_;
    std::set<std::string> likeNodes_;
    std::vector<std::optional<std::vector<std::string>>> streams_;
    // The bytes of every image the input embeds (empty for the others).
    std::vector<Bytes> imageBytes_;
    std::vector<std::uint64_t> imageSizes_;  // each image's length, also when it was too long to keep
};

// The deepest nesting of arrays and objects in a JSON text (strings passed over): tinygltf's reading of extras and
// extensions recurses once per level, so a document built to nest deeply is refused before it gets there.
std::size_t jsonDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the character after a backslash, so an escaped quote does not end the
                // string and brackets behind it are not counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The level is counted before it is compared, so {"a":[[1]]} has depth 3.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Depth 64 is still accepted, 65 is refused.
constexpr std::size_t MAX_JSON_DEPTH = 64;

}  // namespace

ImportedModel importGltf(ByteView bytes, bool binary, ImportContext& context) {
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) {
        context.fail("larger than the 4 GiB a glTF file can be", ErrorKind::limit);
    }
    std::string_view text = asText(bytes);
    if (binary && bytes.size() >= 20) {
        // The JSON chunk of a GLB file follows its 12-byte header and the chunk's length and type.
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + 12, 4);
        text = text.substr(20, std::min<std::size_t>(length, bytes.size() - 20));
    }
    if (jsonDepth(text) > MAX_JSON_DEPTH) {
        context.fail(fmt::format("JSON nested deeper than {} levels", MAX_JSON_DEPTH), ErrorKind::limit);
    }
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&keepImage, nullptr);
    // Every primitive names its POSITION: a document of more than a model may have is refused before tinygltf
    // builds a record for each (a million primitives in 30 MB of JSON would take most of a gigabyte).
    std::size_t named = 0;
    for (std::size_t at = text.find("\"POSITION\""); at != std::string_view::npos;
         at = text.find("\"POSITION\"", at + 10)) {
        if (++named > maxPrimitives) {
            context.fail(fmt::format("more than {} primitives, more than a model may have", maxPrimitives),
                         ErrorKind::limit);
        }
    }
    GltfFiles files = declaredFiles(text, context);
    loader.SetFsCallbacks({&fileExists, &expandPath, &readWholeFile, &writeWholeFile, &files});
    tinygltf::Model model;
    std::string error;
    std::string warning;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto size = static_cast<unsigned int>(bytes.size());
    std::string base = context.folder.empty() ? std::string() : platform::utf8(context.folder);
    bool ok = false;
    try {
        ok = binary ? loader.LoadBinaryFromMemory(&model, &error, &warning, data, size, base)
                    : loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(data), size,
                                                 base);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) {
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        context.fail(error.empty() ? "not a glTF document tinygltf can read" : error);
    }
    // tinygltf holds its own copy of every buffer.
    std::size_t inputBytes = bytes.size();
    context.releaseInput();
    return GltfImport(model, context, inputBytes).run();
}

}  // namespace varn::detail
