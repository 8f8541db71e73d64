#include "varn/gltf/GltfModelWriter.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/gltf/detail/GltfBuffer.hpp"
#include "varn/gltf/detail/GltfOptimize.hpp"
#include "varn/gltf/detail/GltfScene.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

namespace varn {

namespace {

namespace fs = std::filesystem;
using gltf::detail::Attribute;
using gltf::detail::GroupGeometry;

constexpr int FLOAT = 5126;
constexpr int UNSIGNED_BYTE = 5121;
constexpr int UNSIGNED_SHORT = 5123;
constexpr int UNSIGNED_INT = 5125;
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;
constexpr int maxNodeDepth = 256;

bool endsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// A texture path from a material, as a file under folder; nothing for paths that would leave it.
std::optional<fs::path> fileUnder(const fs::path& folder, std::string_view texture) {
    std::string text(texture);
    std::replace(text.begin(), text.end(), '\\', '/');
    fs::path relative(text);
    if (text.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
        return std::nullopt;
    }
    for (const fs::path& part : relative) {
        if (part == "..") {
            return std::nullopt;
        }
    }
    return folder / relative;
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string withPngExtension(std::string_view path) {
    return std::string(path.substr(0, path.size() - 4)) + ".png";
}

struct Image {
    std::string uri;  // empty when embedded
    fs::path file;    // the PNG read into the buffer when embedded
    std::size_t offset = 0;
    std::size_t bytes = 0;
    bool embedded = false;
};

struct Texture {
    std::optional<std::size_t> source;  // a PNG (or any image glTF knows)
    std::optional<std::size_t> dds;     // the DDS image of MSFT_texture_dds
};

struct MaterialOut {
    std::string name;
    std::optional<std::size_t> baseColor;
    std::optional<std::size_t> normal;
    std::optional<std::size_t> specular;
    bool doubleSided = false;
    std::optional<double> alphaCutoff;
};

struct NodeOut {
    std::string name;
    std::optional<std::size_t> mesh;
    std::optional<std::array<double, 16>> matrix;
    std::vector<std::size_t> children;
};

// Everything of one output but the bytes of the buffer, decided and checked before any file is touched.
class Plan {
public:
    Plan(const Primitive& primitive, const std::string& filename, const GltfOptions& options)
        : options_(options), folder_(options.textureFolder) {
        if (folder_.empty()) {
            folder_ = fs::path(filename).parent_path();
        }
        geometryOptions_.normals = options.normals;
        geometryOptions_.uv = options.uv;
        geometryOptions_.cleanFaces = options.cleanFaces;
        geometryOptions_.scale = options.scale.value_or(std::array<double, 3>{1.0, 1.0, 1.0});

        nodes_.push_back({fs::path(filename).stem().string(), std::nullopt, std::nullopt, {}});
        for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
            const std::vector<PrimitiveGroup>& groups = primitive.renderSets[r].groups;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                addGroup(groups[g], fmt::format("set_{}_group_{}", r, g));
            }
        }
        for (const auto& entry : primitive.nodes) {
            std::size_t index = addNode(entry.key, entry.value, 0);  // grows nodes_: no reference held across it
            nodes_[0].children.push_back(index);
        }
        for (Image& image : images_) {
            if (image.embedded) {
                image.offset = bufferBytes_;
                bufferBytes_ += (image.bytes + 3) & ~std::size_t(3);
            }
        }
    }

    std::size_t bufferBytes() const { return bufferBytes_; }

    std::string json(const std::string& bufferUri) const;

    // Streams the buffer to sink.
    void writeBuffer(const gltf::detail::Sink& sink) const {
        gltf::detail::writeGroups(groups_, geometryOptions_, sink);
        for (const Image& image : images_) {
            if (!image.embedded) {
                continue;
            }
            Bytes bytes = readFile(image.file);
            if (bytes.size() != image.bytes) {
                throw Error(fmt::format("{}: the texture changed while it was being written", image.file.string()));
            }
            sink(asText(ByteView(bytes)));
            static constexpr char zeros[4] = {0, 0, 0, 0};
            sink(std::string_view(zeros, ((image.bytes + 3) & ~std::size_t(3)) - image.bytes));
        }
    }

private:
    void addGroup(const PrimitiveGroup& group, std::string name) {
        GroupGeometry geometry = gltf::detail::planGroup(group, name, geometryOptions_, bufferBytes_);
        NodeOut node{name, std::nullopt, std::nullopt, {}};
        if (geometry.hasMesh()) {
            node.mesh = meshCount_++;
            if (options_.material) {
                materials_.push_back(material(group.material, name, geometry.has(Attribute::Uv)));
            }
        }
        nodes_[0].children.push_back(nodes_.size());
        nodes_.push_back(std::move(node));
        groups_.push_back(std::move(geometry));
    }

    MaterialOut material(const Material& m, const std::string& group, bool textured) {
        MaterialOut out;
        out.name = m.identifier.value_or(group);
        auto map = [&](const std::optional<std::string>& path, const char* type) -> std::optional<std::size_t> {
            if (!path || path->empty()) {
                return std::nullopt;
            }
            std::string mapped =
                options_.textureCallback ? options_.textureCallback(*path, type) : options_.textureBase + *path;
            if (gltf::detail::hasControlCharacter(*path) || gltf::detail::hasControlCharacter(mapped)) {
                throw Error(fmt::format("{}: the {} texture path holds a control character", group, type));
            }
            return textured ? std::optional(texture(*path, mapped)) : std::nullopt;
        };
        out.baseColor = map(m.diffuseMap, "diffuseMap");
        out.specular = map(m.specularMap, "specularMap");
        out.normal = map(m.normalMap, "normalMap");
        out.doubleSided = m.doubleSided.value_or(0) == 1;
        if (m.alphaReference && *m.alphaReference >= 1 && *m.alphaReference <= 255) {
            out.alphaCutoff = static_cast<double>(*m.alphaReference) / 255.0;
        }
        return out;
    }

    std::size_t texture(const std::string& path, const std::string& mapped) {
        if (auto found = textureIndex_.find(mapped); found != textureIndex_.end()) {
            return found->second;
        }
        Texture out;
        std::optional<fs::path> file = fileUnder(folder_, path);
        if (endsWithNoCase(mapped, ".dds")) {
            // Viewers that know no DDS take the PNG of the same name, when one sits beside the texture.
            out.dds = image(mapped, std::nullopt);
            if (file && endsWithNoCase(path, ".dds")) {
                fs::path png = fileUnder(folder_, withPngExtension(path)).value();
                if (isFile(png)) {
                    out.source = image(withPngExtension(mapped), png);
                }
            }
        } else {
            out.source = image(mapped, endsWithNoCase(path, ".png") ? file : std::nullopt);
        }
        textures_.push_back(out);
        return textureIndex_[mapped] = textures_.size() - 1;
    }

    // The image of a URI; with embedTextures, a PNG that exists goes into the buffer instead.
    std::size_t image(const std::string& uri, const std::optional<fs::path>& png) {
        bool embed = options_.embedTextures && png && isFile(*png);
        std::string key = (embed ? "file:" : "uri:") + uri;
        if (auto found = imageIndex_.find(key); found != imageIndex_.end()) {
            return found->second;
        }
        Image out;
        if (embed) {
            std::error_code ec;
            std::uintmax_t size = fs::file_size(*png, ec);
            if (ec) {
                throw Error(fmt::format("{}: {}", png->string(), ec.message()));
            }
            out.embedded = true;
            out.file = *png;
            out.bytes = static_cast<std::size_t>(size);
        } else {
            out.uri = gltf::detail::uriOf(uri);
        }
        images_.push_back(std::move(out));
        return imageIndex_[key] = images_.size() - 1;
    }

    std::size_t addNode(const std::string& name, const SceneNode& node, int depth) {
        if (depth > maxNodeDepth) {
            throw Error(fmt::format("scene node '{}': nodes nested more than {} deep", name, maxNodeDepth));
        }
        std::size_t index = nodes_.size();
        nodes_.push_back({name, std::nullopt, gltf::detail::nodeMatrix(node.transform), {}});
        for (const auto& child : node.children) {
            std::size_t childIndex = addNode(child.key, child.value, depth + 1);
            nodes_[index].children.push_back(childIndex);
        }
        return index;
    }

    const GltfOptions& options_;
    fs::path folder_;
    gltf::detail::GeometryOptions geometryOptions_;
    std::vector<GroupGeometry> groups_;
    std::vector<NodeOut> nodes_;
    std::vector<MaterialOut> materials_;
    std::vector<Texture> textures_;
    std::vector<Image> images_;
    std::map<std::string, std::size_t> textureIndex_;
    std::map<std::string, std::size_t> imageIndex_;
    std::size_t meshCount_ = 0;
    std::size_t bufferBytes_ = 0;
};

void textureInfo(JsonWriter& json, const char* key, std::size_t index) {
    json.key(key).beginObject().key("index").value(static_cast<std::uint64_t>(index)).endObject();
}

std::string Plan::json(const std::string& bufferUri) const {
    JsonWriter json;
    json.beginObject();
    json.key("asset").beginObject().key("version").value("2.0").key("generator").value("varn").endObject();

    bool dds = std::any_of(textures_.begin(), textures_.end(), [](const Texture& t) { return t.dds.has_value(); });
    bool specular =
        std::any_of(materials_.begin(), materials_.end(), [](const MaterialOut& m) { return m.specular.has_value(); });
    if (dds || specular) {
        json.key("extensionsUsed").beginArray();
        if (specular) {
            json.value("KHR_materials_specular");
        }
        if (dds) {
            json.value("MSFT_texture_dds");
        }
        json.endArray();
    }

    json.key("scene").value(0);
    json.key("scenes").beginArray().beginObject().key("nodes").beginArray().value(0).endArray().endObject().endArray();

    json.key("nodes").beginArray();
    for (const NodeOut& node : nodes_) {
        json.beginObject().key("name").value(node.name);
        if (node.mesh) {
            json.key("mesh").value(static_cast<std::uint64_t>(*node.mesh));
        }
        if (node.matrix) {
            json.key("matrix").beginArray();
            for (double v : *node.matrix) {
                json.value(v);
            }
            json.endArray();
        }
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

    // Accessors and buffer views go one to one, in buffer order.
    struct Accessor {
        std::size_t offset, bytes, count;
        int componentType;
        const char* type;
        bool normalized;
        int target;
        const GroupGeometry* bounds;
    };
    std::vector<Accessor> accessors;
    if (meshCount_ > 0) {
        json.key("meshes").beginArray();
        std::size_t materialIndex = 0;
        for (const GroupGeometry& geometry : groups_) {
            if (!geometry.hasMesh()) {
                continue;
            }
            json.beginObject().key("name").value(geometry.name);
            json.key("primitives").beginArray().beginObject().key("attributes").beginObject();
            for (const gltf::detail::Run& run : geometry.runs) {
                static constexpr const char* names[] = {"POSITION",   "NORMAL",  "TANGENT",   "TEXCOORD_0",
                                                        "TEXCOORD_1", "COLOR_0", "_JOINTS_0", "_WEIGHTS_0"};
                static constexpr const char* types[] = {"VEC3", "VEC3", "VEC4", "VEC2", "VEC2", "VEC4", "VEC4", "VEC4"};
                auto a = static_cast<std::size_t>(run.attribute);
                bool bytes = run.attribute == Attribute::Colour || run.attribute == Attribute::Joints;
                json.key(names[a]).value(static_cast<std::uint64_t>(accessors.size()));
                accessors.push_back({run.offset, run.bytes, geometry.vertexCount, bytes ? UNSIGNED_BYTE : FLOAT,
                                     types[a], run.attribute == Attribute::Colour, ARRAY_BUFFER,
                                     run.attribute == Attribute::Position ? &geometry : nullptr});
            }
            json.endObject();
            json.key("indices").value(static_cast<std::uint64_t>(accessors.size()));
            accessors.push_back({geometry.indexOffset, geometry.indexBytes, geometry.triangleCount * 3,
                                 geometry.wideIndices ? UNSIGNED_INT : UNSIGNED_SHORT, "SCALAR", false,
                                 ELEMENT_ARRAY_BUFFER, nullptr});
            if (options_.material) {
                json.key("material").value(static_cast<std::uint64_t>(materialIndex++));
            }
            json.endObject().endArray().endObject();
        }
        json.endArray();
    }

    if (!materials_.empty()) {
        json.key("materials").beginArray();
        for (const MaterialOut& m : materials_) {
            json.beginObject().key("name").value(m.name);
            json.key("pbrMetallicRoughness").beginObject();
            if (m.baseColor) {
                textureInfo(json, "baseColorTexture", *m.baseColor);
            }
            json.key("metallicFactor").value(0).key("roughnessFactor").value(1).endObject();
            if (m.normal) {
                textureInfo(json, "normalTexture", *m.normal);
            }
            if (m.specular) {
                json.key("extensions").beginObject().key("KHR_materials_specular").beginObject();
                textureInfo(json, "specularColorTexture", *m.specular);
                json.endObject().endObject();
            }
            if (m.alphaCutoff) {
                json.key("alphaMode").value("MASK").key("alphaCutoff").value(*m.alphaCutoff);
            }
            if (m.doubleSided) {
                json.key("doubleSided").value(true);
            }
            json.endObject();
        }
        json.endArray();
    }

    if (!textures_.empty()) {
        json.key("textures").beginArray();
        for (const Texture& t : textures_) {
            json.beginObject();
            if (t.source) {
                json.key("source").value(static_cast<std::uint64_t>(*t.source));
            }
            if (t.dds) {
                json.key("extensions").beginObject().key("MSFT_texture_dds").beginObject();
                json.key("source").value(static_cast<std::uint64_t>(*t.dds)).endObject().endObject();
            }
            json.endObject();
        }
        json.endArray();
        json.key("images").beginArray();
        for (const Image& image : images_) {
            json.beginObject();
            if (image.embedded) {
                json.key("bufferView").value(static_cast<std::uint64_t>(accessors.size()));
                json.key("mimeType").value("image/png");
                accessors.push_back({image.offset, image.bytes, 0, 0, nullptr, false, 0, nullptr});
            } else {
                json.key("uri").value(image.uri);
            }
            json.endObject();
        }
        json.endArray();
    }

    std::size_t views = accessors.size();
    std::size_t realAccessors = 0;
    for (const Accessor& a : accessors) {
        realAccessors += a.type != nullptr;
    }
    if (realAccessors > 0) {
        json.key("accessors").beginArray();
        for (std::size_t i = 0; i < views; ++i) {
            const Accessor& a = accessors[i];
            if (a.type == nullptr) {
                continue;
            }
            json.beginObject().key("bufferView").value(static_cast<std::uint64_t>(i));
            json.key("componentType").value(a.componentType);
            if (a.normalized) {
                json.key("normalized").value(true);
            }
            json.key("count").value(static_cast<std::uint64_t>(a.count)).key("type").value(a.type);
            if (a.bounds != nullptr) {
                json.key("min").beginArray();
                for (float v : a.bounds->min) {
                    json.value(v);
                }
                json.endArray().key("max").beginArray();
                for (float v : a.bounds->max) {
                    json.value(v);
                }
                json.endArray();
            }
            json.endObject();
        }
        json.endArray();
    }
    if (views > 0) {
        json.key("bufferViews").beginArray();
        for (const Accessor& a : accessors) {
            json.beginObject().key("buffer").value(0).key("byteOffset").value(static_cast<std::uint64_t>(a.offset));
            json.key("byteLength").value(static_cast<std::uint64_t>(a.bytes));
            if (a.target != 0) {
                json.key("target").value(a.target);
            }
            json.endObject();
        }
        json.endArray();
    }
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

void putU32(std::string& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

// Writes a document made in memory: one GLB file, or the ".gltf" file with its buffer beside it.
WrittenFiles writeContent(const GltfModelWriter::Content& content, const std::string& filename, bool binary) {
    if (binary) {
        std::string json = content.json;
        json.append((4 - json.size() % 4) % 4, ' ');
        std::size_t padding = (4 - content.buffer.size() % 4) % 4;
        std::uint64_t total = 12 + 8 + json.size() + (content.buffer.empty() ? 0 : 8 + content.buffer.size() + padding);
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            throw Error(fmt::format("the model needs {} bytes, more than a GLB file can hold", total));
        }
        std::string head = "glTF";
        putU32(head, 2);
        putU32(head, static_cast<std::uint32_t>(total));
        putU32(head, static_cast<std::uint32_t>(json.size()));
        head += "JSON";
        AtomicFile file(filename);
        file.write(head);
        file.write(json);
        if (!content.buffer.empty()) {
            std::string chunk;
            putU32(chunk, static_cast<std::uint32_t>(content.buffer.size() + padding));
            chunk.append("BIN\0", 4);
            file.write(chunk);
            file.write(content.buffer);
            file.write(std::string(padding, '\0'));
        }
        file.commit();
        return {filename, std::string()};
    }
    std::string bin;
    if (!content.buffer.empty()) {
        bin = (fs::path(filename).parent_path() / (fs::path(filename).stem().string() + ".bin")).string();
        writeFileAtomic(bin, content.buffer);
    }
    writeFileAtomic(filename, content.json);
    return {filename, bin};
}

}  // namespace

GltfModelWriter::GltfModelWriter(const GltfOptions& options)
    : ModelWriter(static_cast<const WriterOptions&>(options)),
      binary(options.binary),
      embedTextures(options.embedTextures),
      textureFolder(options.textureFolder),
      optimize(options.optimize) {}

GltfOptions GltfModelWriter::options() const {
    GltfOptions out;
    out.material = material;
    out.normals = normals;
    out.uv = uv;
    out.textureBase = textureBase;
    out.textureCallback = textureCallback;
    out.compress = compress;
    out.scale = scale;
    out.cleanFaces = cleanFaces;
    out.binary = binary;
    out.embedTextures = embedTextures;
    out.textureFolder = textureFolder;
    out.optimize = optimize;
    return out;
}

GltfModelWriter::Content GltfModelWriter::build(const Primitive& primitive, const std::string& filename) const {
    GltfOptions o = options();
    Plan plan(primitive, filename, o);
    Content out;
    std::string bufferUri =
        binary || plan.bufferBytes() == 0 ? std::string() : fs::path(filename).stem().string() + ".bin";
    out.json = plan.json(bufferUri);
    out.buffer.reserve(plan.bufferBytes());
    plan.writeBuffer([&out](std::string_view bytes) { out.buffer.append(bytes); });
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
    try {
        if (optimize) {
            return writeContent(build(primitive, filename), filename, binary);
        }
        GltfOptions o = options();
        Plan plan(primitive, filename, o);
        if (binary) {
            std::string json = plan.json({});
            json.append((4 - json.size() % 4) % 4, ' ');
            std::uint64_t total = 12 + 8 + json.size() + (plan.bufferBytes() > 0 ? 8 + plan.bufferBytes() : 0);
            if (total > std::numeric_limits<std::uint32_t>::max()) {
                throw Error(fmt::format("the model needs {} bytes, more than a GLB file can hold", total));
            }
            std::string head = "glTF";
            putU32(head, 2);
            putU32(head, static_cast<std::uint32_t>(total));
            putU32(head, static_cast<std::uint32_t>(json.size()));
            head += "JSON";
            AtomicFile file(filename);
            file.write(head);
            file.write(json);
            json = std::string();
            if (plan.bufferBytes() > 0) {
                std::string chunk;
                putU32(chunk, static_cast<std::uint32_t>(plan.bufferBytes()));
                chunk.append("BIN\0", 4);
                file.write(chunk);
                plan.writeBuffer([&file](std::string_view bytes) { file.write(bytes); });
            }
            file.commit();
            return {filename, std::string()};
        }
        std::string bin;
        if (plan.bufferBytes() > 0) {
            bin = (fs::path(filename).parent_path() / (fs::path(filename).stem().string() + ".bin")).string();
        }
        std::string json = plan.json(bin.empty() ? std::string() : fs::path(bin).filename().string());
        if (!bin.empty()) {
            AtomicFile file(bin);
            plan.writeBuffer([&file](std::string_view bytes) { file.write(bytes); });
            file.commit();
        }
        writeFileAtomic(filename, json);
        return {filename, bin};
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
