// glTF and GLB into model records: tinygltf parses the document and its buffers; every accessor is checked here
// against its buffer view and buffer before a value is read.
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Axes.hpp"
#include "varn/model/detail/ImportDetail.hpp"
#include "varn/model/detail/TinyGltf.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace varn::detail {

namespace {

namespace fs = std::filesystem;
using Matrix = std::array<double, 16>;  // column-major, as glTF stores it

constexpr Matrix IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// External buffers only from below the input's folder; nothing else of the file system is touched.
bool fileExists(const std::string& path, void* user) {
    const auto* context = static_cast<const ImportContext*>(user);
    std::error_code ec;
    fs::path relative = fs::path(path).lexically_relative(context->folder);
    return context->fileBelow(relative.generic_string()).has_value() && !ec;
}

std::string expandPath(const std::string& path, void*) {
    return path;
}

bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    const auto* context = static_cast<const ImportContext*>(user);
    fs::path relative = fs::path(path).lexically_relative(context->folder);
    std::optional<fs::path> file = context->fileBelow(relative.generic_string());
    if (!file) {
        *err += fmt::format("'{}' is not a file below the input's folder\n", relative.generic_string());
        return false;
    }
    try {
        Bytes bytes = readFile(*file);
        out->resize(bytes.size());
        if (!bytes.empty()) {
            std::memcpy(out->data(), bytes.data(), bytes.size());
        }
        return true;
    } catch (const Error& e) {
        *err += std::string(e.what()) + "\n";
        return false;
    }
}

bool writeWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    *err += "varn's glTF reader writes no files\n";
    return false;
}

// Images are referred to, never decoded.
bool keepImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    return true;
}

std::string percentDecoded(std::string_view uri) {
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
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
    AccessorValues(const tinygltf::Model& model, int index, const std::string& what, const ImportContext& context) {
        if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
            context.fail(fmt::format("{}: accessor {} does not exist", what, index));
        }
        const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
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
        if (componentSize <= 0 || components <= 0) {
            context.fail(fmt::format("{}: accessor {} has an unknown component type or type", what, index));
        }
        componentType_ = a.componentType;
        components_ = static_cast<std::size_t>(components);
        componentSize_ = static_cast<std::size_t>(componentSize);
        normalized_ = a.normalized;
        count_ = a.count;
        std::size_t element = components_ * componentSize_;
        stride_ = view.byteStride != 0 ? view.byteStride : element;
        if (stride_ < element) {
            context.fail(fmt::format("{}: buffer view {} strides {} bytes over elements of {}", what, a.bufferView,
                                     stride_, element));
        }
        if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset) {
            context.fail(fmt::format("{}: buffer view {} lies outside its buffer of {} bytes", what, a.bufferView,
                                     buffer.size()));
        }
        std::size_t room = view.byteLength;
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
        const unsigned char* p = data_ + i * stride_ + c * componentSize_;
        switch (componentType_) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, p, 4);
                return f;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                return normalized_ ? *p / 255.0 : *p;
            case TINYGLTF_COMPONENT_TYPE_BYTE: {
                auto v = static_cast<std::int8_t>(*p);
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
    if (node.matrix.size() == 16) {
        Matrix m;
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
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
    double x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix r{1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
             2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
             2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
             0,                       0,                       0,                       1};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            r[c * 4 + k] *= s[c];
        }
    }
    r[12] = t[0];
    r[13] = t[1];
    r[14] = t[2];
    return r;
}

struct Placed {
    int mesh;
    Matrix world;
};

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
    }

    ImportedModel run() {
        ImportedModel out;
        out.format = context_.options.format.empty() ? chooseFormat() : context_.options.format;
        format_ = &vertexFormatNamed(out.format);
        out.model.nodes["Scene Root"] = SceneNode{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {}};
        for (const Placed& placed : placements()) {
            out.model.renderSets.push_back(renderSet(placed));
        }
        return out;
    }

private:
    // Meshes as the default scene (or the first) places them; every mesh once, unmoved, when there is no scene.
    std::vector<Placed> placements() {
        std::vector<Placed> out;
        int scene = model_.defaultScene >= 0 ? model_.defaultScene : 0;
        if (model_.scenes.empty() || static_cast<std::size_t>(scene) >= model_.scenes.size()) {
            for (std::size_t m = 0; m < model_.meshes.size(); ++m) {
                out.push_back({static_cast<int>(m), IDENTITY});
            }
            return out;
        }
        std::vector<bool> visited(model_.nodes.size(), false);
        for (int root : model_.scenes[static_cast<std::size_t>(scene)].nodes) {
            walk(root, IDENTITY, visited, out, 0);
        }
        return out;
    }

    void walk(int index, const Matrix& parent, std::vector<bool>& visited, std::vector<Placed>& out, int depth) {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.nodes.size()) {
            context_.fail(fmt::format("node {} does not exist", index));
        }
        // A node reached twice would be a cycle or a shared child; glTF allows neither.
        if (visited[static_cast<std::size_t>(index)] || depth > 1000) {
            context_.fail(fmt::format("node {} is reached twice in the scene", index));
        }
        visited[static_cast<std::size_t>(index)] = true;
        const tinygltf::Node& node = model_.nodes[static_cast<std::size_t>(index)];
        Matrix world = multiply(parent, localMatrix(node));
        if (node.mesh >= 0) {
            if (static_cast<std::size_t>(node.mesh) >= model_.meshes.size()) {
                context_.fail(fmt::format("node {}: mesh {} does not exist", index, node.mesh));
            }
            out.push_back({node.mesh, world});
        }
        for (int child : node.children) {
            walk(child, world, visited, out, depth + 1);
        }
    }

    std::string chooseFormat() const {
        bool tangents = false;
        bool joints = false;
        for (const tinygltf::Mesh& mesh : model_.meshes) {
            for (const tinygltf::Primitive& p : mesh.primitives) {
                tangents = tangents || p.attributes.count("TANGENT") != 0;
                joints = joints || ((p.attributes.count("JOINTS_0") != 0 || p.attributes.count("_JOINTS_0") != 0) &&
                                    (p.attributes.count("WEIGHTS_0") != 0 || p.attributes.count("_WEIGHTS_0") != 0));
            }
        }
        return joints ? "xyznuviiiwwtb" : tangents ? "xyznuvtb" : "xyznuv";
    }

    const int* attribute(const tinygltf::Primitive& p, std::initializer_list<const char*> names) const {
        for (const char* name : names) {
            auto found = p.attributes.find(name);
            if (found != p.attributes.end()) {
                return &found->second;
            }
        }
        return nullptr;
    }

    RenderSet renderSet(const Placed& placed) {
        const tinygltf::Mesh& mesh = model_.meshes[static_cast<std::size_t>(placed.mesh)];
        RenderSet set;
        set.nodes.emplace_back("Scene Root");
        for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
            set.groups.push_back(group(mesh, p, placed.world));
        }
        return set;
    }

    PrimitiveGroup group(const tinygltf::Mesh& mesh, std::size_t p, const Matrix& world) {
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
        charge(count * sizeof(Vertex), where);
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
        std::optional<AccessorValues> normals = optional({"NORMAL"}, 3, "NORMAL");
        std::optional<AccessorValues> uvs = optional({"TEXCOORD_0"}, 2, "TEXCOORD_0");
        std::optional<AccessorValues> uv2s = optional({"TEXCOORD_1"}, 2, "TEXCOORD_1");
        std::optional<AccessorValues> tangents = optional({"TANGENT"}, 4, "TANGENT");
        std::optional<AccessorValues> colours = optional({"COLOR_0"}, 3, "COLOR_0");
        std::optional<AccessorValues> joints = optional({"JOINTS_0", "_JOINTS_0"}, 3, "JOINTS_0");
        std::optional<AccessorValues> weights = optional({"WEIGHTS_0", "_WEIGHTS_0"}, 2, "WEIGHTS_0");

        // Normals go through the inverse transpose, so non-uniform scales keep them across the surface.
        const Matrix& m = world;
        std::array<double, 9> n{m[5] * m[10] - m[6] * m[9], m[6] * m[8] - m[4] * m[10], m[4] * m[9] - m[5] * m[8],
                                m[9] * m[2] - m[10] * m[1], m[10] * m[0] - m[8] * m[2], m[8] * m[1] - m[9] * m[0],
                                m[1] * m[6] - m[2] * m[5],  m[2] * m[4] - m[0] * m[6],  m[0] * m[5] - m[1] * m[4]};
        double determinant = m[0] * n[0] + m[4] * n[1] + m[8] * n[2];
        bool moved = world != IDENTITY;
        auto place = [&](double x, double y, double z) {
            return std::array<double, 3>{m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                                         m[2] * x + m[6] * y + m[10] * z + m[14]};
        };
        auto unit = [](std::array<double, 3> v) {
            double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            return length > 0 && std::isfinite(length) ? std::array<double, 3>{v[0] / length, v[1] / length, v[2] / length} : v;
        };
        auto turn = [&](double x, double y, double z) {
            return unit({n[0] * x + n[1] * y + n[2] * z, n[3] * x + n[4] * y + n[5] * z, n[6] * x + n[7] * y + n[8] * z});
        };
        auto direction = [&](double x, double y, double z) {
            return unit({m[0] * x + m[4] * y + m[8] * z, m[1] * x + m[5] * y + m[9] * z, m[2] * x + m[6] * y + m[10] * z});
        };

        PrimitiveGroup group;
        group.vertices.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            Vertex& v = group.vertices[i];
            double x = positions.get(i, 0), y = positions.get(i, 1), z = positions.get(i, 2);
            // glTF's axes back to the records': the writers' mapping undone.
            v.position = axes::GLTF_TO_RECORD(moved ? place(x, y, z) : std::array<double, 3>{x, y, z});
            if (normals) {
                double a = normals->get(i, 0), b = normals->get(i, 1), c = normals->get(i, 2);
                v.normal = axes::GLTF_TO_RECORD(moved ? turn(a, b, c) : std::array<double, 3>{a, b, c});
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
        }
        std::vector<std::int64_t>& indices = group.indices;
        if (primitive.indices >= 0) {
            AccessorValues list(model_, primitive.indices, where + " indices", context_);
            if (list.components() != 1 || list.componentType() == TINYGLTF_COMPONENT_TYPE_FLOAT) {
                context_.fail(where + ": the indices are not integers");
            }
            charge(list.count() * sizeof(std::int64_t), where);
            indices.resize(list.count());
            for (std::size_t i = 0; i < list.count(); ++i) {
                double index = list.get(i, 0);
                if (index < 0 || index >= static_cast<double>(count)) {
                    context_.fail(fmt::format("{}: index {} ({}) is outside the {} vertices", where, i, index, count));
                }
                indices[i] = static_cast<std::int64_t>(index);
            }
        } else {
            indices.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                indices[i] = static_cast<std::int64_t>(i);
            }
        }
        if (indices.size() % 3 != 0) {
            context_.fail(fmt::format("{}: {} indices, not whole triangles", where, indices.size()));
        }
        // A mirroring transform turns the surface inside out: reverse each triangle to keep the front outside.
        if (determinant < 0) {
            for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
                std::swap(indices[t + 1], indices[t + 2]);
            }
        }
        fillNormals(group);
        if (tangents) {
            for (std::size_t i = 0; i < count; ++i) {
                double x = tangents->get(i, 0), y = tangents->get(i, 1), z = tangents->get(i, 2);
                double w = tangents->get(i, 3) * (determinant < 0 ? -1.0 : 1.0);
                setTangent(group.vertices[i],
                           axes::GLTF_TO_RECORD(moved ? direction(x, y, z) : std::array<double, 3>{x, y, z}), w,
                           format_->IS_NEW);
            }
        } else if (format_->layout != VertexLayout::Plain) {
            for (Vertex& v : group.vertices) {
                v.tangent = 0;
                v.binormal = 0;
            }
        }
        group.material = material(primitive.material, where);
        return group;
    }

    std::optional<std::string> texture(int index, const std::string& material) {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.textures.size()) {
            return std::nullopt;
        }
        const tinygltf::Texture& texture = model_.textures[static_cast<std::size_t>(index)];
        int source = texture.source;
        // The DDS image of MSFT_texture_dds is the one the game reads.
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
        const tinygltf::Image& image = model_.images[static_cast<std::size_t>(source)];
        if (image.uri.empty() || image.uri.starts_with("data:")) {
            context_.diagnostics().warning(fmt::format("material '{}': image {} is embedded in the input; left out "
                                                       "(only image files beside the input are referred to)",
                                                       material, source),
                                           context_.name);
            return std::nullopt;
        }
        return context_.textureReference(percentDecoded(image.uri), material);
    }

    Material material(int index, const std::string& where) {
        Material out;
        out.fx = context_.options.fx;
        if (index < 0 || static_cast<std::size_t>(index) >= model_.materials.size()) {
            out.identifier = "default";
            return out;
        }
        const tinygltf::Material& m = model_.materials[static_cast<std::size_t>(index)];
        std::string name = m.name.empty() ? fmt::format("material_{}", index) : m.name;
        out.identifier = name;
        out.diffuseMap = texture(m.pbrMetallicRoughness.baseColorTexture.index, name);
        out.normalMap = texture(m.normalTexture.index, name);
        if (auto specular = m.extensions.find("KHR_materials_specular"); specular != m.extensions.end()) {
            const tinygltf::Value& info = specular->second.Get("specularColorTexture");
            if (info.IsObject() && info.Get("index").IsInt()) {
                out.specularMap = texture(info.Get("index").GetNumberAsInt(), name);
            }
        }
        if (m.doubleSided) {
            out.doubleSided = 1;
        }
        if (m.alphaMode == "MASK") {
            double cutoff = std::isfinite(m.alphaCutoff) ? std::clamp(m.alphaCutoff, 0.0, 1.0) : 0.5;
            out.alphaReference = static_cast<std::int64_t>(std::nearbyint(cutoff * 255.0));
        }
        (void)where;
        return out;
    }

    void charge(std::uint64_t bytes, const std::string& where) {
        used_ += bytes;
        if (used_ > budget_) {
            context_.fail(fmt::format("{}: the model would take more than the limit of {} bytes", where, budget_),
                          ErrorKind::limit);
        }
    }

    const tinygltf::Model& model_;
    ImportContext& context_;
    const VertexFormat* format_ = nullptr;
    std::uint64_t budget_ = 0;
    std::uint64_t used_ = 0;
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
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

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
    loader.SetFsCallbacks({&fileExists, &expandPath, &readWholeFile, &writeWholeFile, &context});
    tinygltf::Model model;
    std::string error;
    std::string warning;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto size = static_cast<unsigned int>(bytes.size());
    std::string base = context.folder.empty() ? std::string() : context.folder.string();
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
    return GltfImport(model, context, bytes.size()).run();
}

}  // namespace varn::detail
