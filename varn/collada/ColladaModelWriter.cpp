#include "varn/collada/ColladaModelWriter.hpp"

#include "varn/core/Error.hpp"

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

namespace varn {

namespace {

constexpr collada::Color diffuseColour{0.5, 0.5, 0.0};
constexpr collada::Color specularColour{0.0, 0.0, 0.0};

std::string groupName(std::size_t set, std::size_t group) {
    return fmt::format("set_{}_group_{}", set, group);
}

bool hasText(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Ids must be unique, but names taken from materials can meet each other (two groups with one material name) or
// meet a geometry's id (a material without identifier is named after its group). The ids that the model's
// structure fixes are reserved first and never change; an id made from a material name that is taken already
// gets the first free suffix "-1", "-2", … Names and material symbols keep the plain material name.
class IdTable {
public:
    void reserve(std::string id) { taken_.insert(std::move(id)); }

    std::string claim(const std::string& id) {
        if (taken_.insert(id).second) {
            return id;
        }
        for (unsigned suffix = 1;; ++suffix) {
            std::string candidate = fmt::format("{}-{}", id, suffix);
            if (taken_.insert(candidate).second) {
                return candidate;
            }
        }
    }

private:
    std::unordered_set<std::string> taken_;
};

// Everything the document needs of a group, checked before anything is built.
void checkGroup(const PrimitiveGroup& group, const std::string& name) {
    const std::vector<Vertex>& vertices = group.vertices;
    if (vertices.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(fmt::format("{}: {} vertices are more than a COLLADA index can count", name, vertices.size()));
    }
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vertex& vertex = vertices[i];
        const char* missing = !vertex.position ? "position" : !vertex.normal ? "normal" : !vertex.uv ? "uv" : nullptr;
        if (missing != nullptr) {
            throw Error(fmt::format("{}: vertex {} has no {}", name, i, missing));
        }
    }
    // Only whole triangles are written, as in the OBJ output; indices left over at the end are dropped.
    std::size_t whole = group.indices.size() - group.indices.size() % 3;
    for (std::size_t i = 0; i < whole; ++i) {
        std::int64_t index = group.indices[i];
        if (index < 0 || static_cast<std::uint64_t>(index) >= vertices.size()) {
            throw Error(
                fmt::format("{}: index {} ({}) is outside the group's {} vertices", name, i, index, vertices.size()));
        }
    }
}

collada::Geometry geometry(const PrimitiveGroup& group, const std::string& name, const std::string& symbol,
                           const std::array<double, 3>& scale) {
    collada::FloatSource positions{name + "_verts", {}, {"X", "Y", "Z"}};
    collada::FloatSource normals{name + "_normals", {}, {"X", "Y", "Z"}};
    collada::FloatSource uvs{name + "_uv", {}, {"S", "T"}};
    std::size_t count = group.vertices.size();
    positions.values.resize(count * 3);
    normals.values.resize(count * 3);
    uvs.values.resize(count * 2);
    double* position = positions.values.data();
    double* normal = normals.values.data();
    double* uv = uvs.values.data();
    for (const Vertex& vertex : group.vertices) {
        // Normals take the same factors as positions (not their inverse), as the OBJ output does.
        for (std::size_t k = 0; k < 3; ++k) {
            *position++ = (*vertex.position)[k] * scale[k];
            *normal++ = (*vertex.normal)[k] * scale[k];
        }
        *uv++ = (*vertex.uv)[0];
        *uv++ = (*vertex.uv)[1];
    }

    // Every corner gives the same vertex number to the position, normal and texture-coordinate inputs.
    collada::Triangles triangles{
        {},
        {{0, "VERTEX", "#" + positions.id}, {1, "NORMAL", "#" + normals.id}, {2, "TEXCOORD", "#" + uvs.id}},
        symbol};
    std::size_t whole = group.indices.size() - group.indices.size() % 3;
    triangles.indices.resize(whole * 3);
    std::uint32_t* corner = triangles.indices.data();
    for (std::size_t i = 0; i < whole; ++i) {
        auto index = static_cast<std::uint32_t>(group.indices[i]);
        *corner++ = index;
        *corner++ = index;
        *corner++ = index;
    }

    collada::Geometry out{name, name, {}, {}};
    out.sources.push_back(std::move(positions));
    out.sources.push_back(std::move(normals));
    out.sources.push_back(std::move(uvs));
    out.triangles.push_back(std::move(triangles));
    return out;
}

}  // namespace

ColladaModelWriter::Texture ColladaModelWriter::createTexture(const std::string& path) {
    long long n = textureCounter;
    Texture texture{{fmt::format("img_{}", n), path},
                    {fmt::format("surface_{}", n), fmt::format("img_{}", n)},
                    {fmt::format("sampler_{}", n), fmt::format("surface_{}", n)},
                    {fmt::format("sampler_{}", n), "UV"}};
    ++textureCounter;
    return texture;
}

collada::Document ColladaModelWriter::buildDocument(const Primitive& primitive) {
    IdTable ids;
    ids.reserve("node0");
    ids.reserve("myscene");
    long long textures = 0;
    for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
        const std::vector<PrimitiveGroup>& groups = primitive.renderSets[r].groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::string name = groupName(r, g);
            checkGroup(groups[g], name);
            // The document layer's own ids for the mesh: its arrays and its vertices element.
            for (const char* suffix :
                 {"", "_verts", "_normals", "_uv", "_verts-array", "_normals-array", "_uv-array", "-vertices"}) {
                ids.reserve(name + suffix);
            }
            if (material) {
                textures += hasText(groups[g].material.diffuseMap) + hasText(groups[g].material.specularMap);
            }
        }
    }
    for (long long k = 0; k < textures; ++k) {
        ids.reserve(fmt::format("img_{}", textureCounter + k));
    }

    const long long counterBefore = textureCounter;
    try {
        std::array<double, 3> factors = scale.value_or(std::array<double, 3>{1.0, 1.0, 1.0});
        auto mapTexture = [this](const std::string& texture, const std::string& type) {
            return textureCallback ? textureCallback(texture, type) : baseTextureCallback(texture, type);
        };
        collada::Document doc;
        std::vector<collada::GeometryInstance> instances;
        for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
            const std::vector<PrimitiveGroup>& groups = primitive.renderSets[r].groups;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const PrimitiveGroup& group = groups[g];
                std::string name = groupName(r, g);
                std::string materialName = collada::ncname(group.material.identifier.value_or(name));
                std::string symbol = materialName + "_ref";
                collada::GeometryInstance instance{name, {}};
                if (material) {
                    collada::Material entry{ids.claim(materialName), materialName, {}};
                    collada::Effect effect{ids.claim(materialName + "_effect"), {}, diffuseColour, specularColour};
                    entry.effect = effect.id;
                    instance.bindings.push_back({symbol, entry.id, {}});
                    auto addTexture = [&](const std::optional<std::string>& map, const char* type,
                                          collada::Channel& channel) {
                        if (!hasText(map)) {
                            return;
                        }
                        Texture texture = createTexture(mapTexture(*map, type));
                        doc.images.push_back(std::move(texture.image));
                        effect.params.emplace_back(std::move(texture.surface));
                        effect.params.emplace_back(std::move(texture.sampler));
                        channel = std::move(texture.reference);
                    };
                    addTexture(group.material.diffuseMap, "diffuseMap", effect.diffuse);
                    addTexture(group.material.specularMap, "specularMap", effect.specular);
                    doc.effects.push_back(std::move(effect));
                    doc.materials.push_back(std::move(entry));
                }
                doc.geometries.push_back(geometry(group, name, symbol, factors));
                instances.push_back(std::move(instance));
            }
        }
        doc.scenes.push_back({"myscene", {collada::Node{"node0", std::move(instances)}}});
        doc.scene = "myscene";
        return doc;
    } catch (...) {
        // A failed write creates no texture.
        textureCounter = counterBefore;
        throw;
    }
}

WrittenFiles ColladaModelWriter::write(const Primitive& primitive, const std::string& filename,
                                       const std::optional<std::string>& filename_material) {
    (void)filename_material;
    const long long counterBefore = textureCounter;
    try {
        buildDocument(primitive).write(filename);
    } catch (const Error& error) {
        textureCounter = counterBefore;
        throw error.withFile(filename);
    } catch (...) {
        textureCounter = counterBefore;
        throw;
    }
    return {filename, std::string()};
}

}  // namespace varn
