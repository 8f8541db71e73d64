#include "varn/model/ModelWriter.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/model/detail/ModelDetail.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <charconv>
#include <cstring>

namespace varn {

namespace {

constexpr std::string_view HEADER = "# Exported by varn-mesh-lib 2.0.0\n\n";

void appendLine(std::string& out, std::string_view keyword, std::string_view text) {
    out += keyword;
    out += ' ';
    out += text;
    out += '\n';
}

template <std::size_t N>
const std::array<double, N>& field(const std::optional<std::array<double, N>>& value, const char* what,
                                   const std::string& group, std::size_t vertex) {
    if (!value) {
        throw Error(fmt::format("{}: vertex {} has no {}", group, vertex, what));
    }
    return *value;
}

// Writes keyword and the components multiplied by the scale factors, blank-separated, and a line end.
template <std::size_t N>
char* writeVector(char* p, std::string_view keyword, const std::array<double, N>& value,
                  const std::array<double, 3>& factors) {
    std::memcpy(p, keyword.data(), keyword.size());
    p += keyword.size();
    for (std::size_t k = 0; k < N; ++k) {
        *p++ = ' ';
        p = writeFixed6(p, value[k] * factors[k]);
    }
    *p++ = '\n';
    return p;
}

std::string compressText(const std::string& text, const std::string& file) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                           static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK) {
        throw Error(fmt::format("zlib compression failed ({})", status), file);
    }
    out.resize(size);
    return out;
}

}  // namespace

std::string OBJModelWriter::materialFileName(const std::string& filename) {
    constexpr std::string_view from = ".obj";
    if (filename.find(from) == std::string::npos) {
        // Replacing would give the OBJ name itself and the library would overwrite the geometry.
        return filename + ".mtl";
    }
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = filename.find(from); at != std::string::npos; at = filename.find(from, start)) {
        out.append(filename, start, at - start);
        out += ".mtl";
        start = at + from.size();
    }
    out.append(filename, start);
    return out;
}

OBJModelWriter::Texts OBJModelWriter::buildTexts(const Primitive& primitive, const std::string& materialFile) const {
    Texts texts;
    std::string& obj = texts.obj;
    std::string& mtl = texts.mtl;

    // Reserve for typical numbers; pages never written stay untouched, so a generous guess costs no memory.
    std::size_t vertexCount = 0;
    std::size_t indexCount = 0;
    for (const RenderSet& set : primitive.renderSets) {
        for (const PrimitiveGroup& group : set.groups) {
            vertexCount += group.vertices.size();
            indexCount += group.indices.size();
        }
    }
    std::size_t perVertex = 40 + (normals ? 40 : 0) + (uv ? 28 : 0);
    std::size_t perCorner = 12 * (1 + (normals ? 1 : 0) + (uv ? 1 : 0));
    obj.reserve(HEADER.size() + materialFile.size() + 64 + vertexCount * perVertex + indexCount * perCorner);
    detail::adviseHugePages(obj.data(), obj.capacity());
    obj += HEADER;
    mtl += HEADER;

    auto mapTexture = [&](const std::string& texture, const std::string& type) {
        return textureCallback ? textureCallback(texture, type) : baseTextureCallback(texture, type);
    };
    const std::array<double, 3> factors = scale.value_or(std::array<double, 3>{1.0, 1.0, 1.0});

    if (material) {
        appendLine(obj, "mtllib", materialFile);
    }
    std::int64_t offset = 0;
    for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
        const RenderSet& set = primitive.renderSets[r];
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const PrimitiveGroup& group = set.groups[g];
            std::string name = fmt::format("set_{}_group_{}", r, g);
            const std::string& materialName = group.material.identifier ? *group.material.identifier : name;
            appendLine(obj, "o", name);
            if (material) {
                appendLine(obj, "usemtl", materialName);
                appendLine(mtl, "newmtl", materialName);
                const std::pair<const char*, const std::optional<std::string>*> maps[] = {
                    {"diffuseMap", &group.material.diffuseMap},
                    {"specularMap", &group.material.specularMap},
                    {"normalMap", &group.material.normalMap}};
                const char* keywords[] = {"map_Kd", "map_Ks", "map_norm"};
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::optional<std::string>& path = *maps[k].second;
                    if (path && !path->empty()) {
                        appendLine(mtl, keywords[k], mapTexture(*path, maps[k].first));
                    }
                }
            }

            // Each line is formatted into a buffer on the stack and appended once.
            char line[3 * (3 * FIXED6_MAX_CHARS + 8)];
            const std::array<double, 3> unscaled{1.0, 1.0, 1.0};
            for (std::size_t i = 0; i < group.vertices.size(); ++i) {
                const Vertex& v = group.vertices[i];
                char* p = writeVector(line, "v", field(v.position, "position", name, i), factors);
                if (normals) {
                    p = writeVector(p, "vn", field(v.normal, "normal", name, i), factors);
                }
                if (uv) {
                    p = writeVector(p, "vt", field(v.uv, "uv", name, i), unscaled);
                }
                obj.append(line, p);
            }

            // Every corner refers to the same number for position, texture coordinate and normal.
            std::string_view separator = normals ? (uv ? "/" : "//") : (uv ? "/" : "");
            int repeats = normals && uv ? 2 : (normals || uv ? 1 : 0);
            const std::vector<std::int64_t>& indices = group.indices;
            for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
                char* p = line;
                *p++ = 'f';
                for (std::size_t k = 0; k < 3; ++k) {
                    char number[24];
                    char* end = std::to_chars(number, number + sizeof number, offset + indices[i + k] + 1).ptr;
                    auto length = static_cast<std::size_t>(end - number);
                    *p++ = ' ';
                    std::memcpy(p, number, length);
                    p += length;
                    for (int rep = 0; rep < repeats; ++rep) {
                        std::memcpy(p, separator.data(), separator.size());
                        p += separator.size();
                        std::memcpy(p, number, length);
                        p += length;
                    }
                }
                *p++ = '\n';
                obj.append(line, p);
            }
            offset += static_cast<std::int64_t>(group.vertices.size());
        }
    }
    return texts;
}

WrittenFiles OBJModelWriter::write(const Primitive& primitive, const std::string& filename,
                                   const std::optional<std::string>& filename_material) {
    std::string materialFile = filename_material ? *filename_material : materialFileName(filename);
    Texts texts = buildTexts(primitive, materialLibrary.value_or(materialFile));
    if (compress) {
        texts.obj = compressText(texts.obj, filename);
        if (material) {
            texts.mtl = compressText(texts.mtl, materialFile);
        }
    }
    writeFileAtomic(filename, texts.obj);
    if (material) {
        writeFileAtomic(materialFile, texts.mtl);
    }
    return {filename, materialFile};
}

}  // namespace varn
