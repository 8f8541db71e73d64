#include "varn/collada/ColladaWriter.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/OrderedMap.hpp"

#include <fmt/format.h>

#include <limits>
#include <unordered_map>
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
// gets the first free suffix "-1", "-2", … Names and material symbols keep the plain material name. Ids are never
// released, so every suffix below the one a base last got is still taken: the search goes on from there, and
// many groups sharing one name cost one step each.
class IdTable {
public:
    void reserve(std::string id) { taken_.insert(std::move(id)); }
    // Room for n ids, so the table is not rebuilt as it fills.
    void expect(std::size_t n) { taken_.reserve(n); }

    std::string claim(const std::string& id) {
        if (taken_.insert(id).second) {
            return id;
        }
        unsigned& next = nextSuffix_.try_emplace(id, 1).first->second;
        for (;; ++next) {
            std::string candidate = fmt::format("{}-{}", id, next);
            if (taken_.insert(candidate).second) {
                ++next;
                return candidate;
            }
        }
    }

private:
    // Keyed hashes: the names come from the file, so colliding ones cannot be prepared in advance.
    std::unordered_set<std::string, hashing::TextHash, std::equal_to<>> taken_;
    std::unordered_map<std::string, unsigned, hashing::TextHash, std::equal_to<>> nextSuffix_;
};

void checkVertices(const PrimitiveGroup& group, const std::string& name) {
    const std::vector<Vertex>& vertices = group.vertices;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vertex& vertex = vertices[i];
        const char* missing = !vertex.position ? "position" : !vertex.normal ? "normal" : !vertex.uv ? "uv" : nullptr;
        if (missing != nullptr) {
            throw Error(ErrorKind::invalid, fmt::format("{}: vertex {} has no {}", name, i, missing));
        }
    }
}

// A view's vertices always have all three.
void checkVertices(const GroupView&, const std::string&) {}

// Everything the document needs of a group, checked before anything is built.
template <typename Group>
void checkGroup(const Group& group, const std::string& name) {
    std::size_t vertexCount = group.vertices.size();
    if (vertexCount > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(ErrorKind::invalid,
                    fmt::format("{}: {} vertices are more than a COLLADA index can count", name, vertexCount));
    }
    checkVertices(group, name);
    // Only whole triangles are written, as in the OBJ output; indices left over at the end are dropped.
    std::size_t whole = group.indices.size() - group.indices.size() % 3;
    for (std::size_t i = 0; i < whole; ++i) {
        std::int64_t index = group.indices[i];
        if (index < 0 || static_cast<std::uint64_t>(index) >= vertexCount) {
            throw Error(ErrorKind::invalid, fmt::format("{}: index {} ({}) is outside the group's {} vertices", name, i,
                                                        index, vertexCount));
        }
    }
}

// Positions and normals take the same factors (not their inverse), as the OBJ output does, and then the
// output's axes.
void attributes(const PrimitiveGroup& group, double* position, double* normal, double* uv) {
    for (const Vertex& vertex : group.vertices) {
        for (std::size_t k = 0; k < 3; ++k) {
            *position++ = (*vertex.position)[k];
            *normal++ = (*vertex.normal)[k];
        }
        *uv++ = (*vertex.uv)[0];
        *uv++ = (*vertex.uv)[1];
    }
}

void attributes(const GroupView& group, double* position, double* normal, double* uv) {
    group.vertices.decode(0, group.vertices.size(), position, normal, uv);
}

void place(std::vector<double>& values, const std::array<double, 3>& scale, const axes::AxisMap& map) {
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
        double* p = values.data() + i;
        axes::Vec3 scaled{p[0] * scale[0], p[1] * scale[1], p[2] * scale[2]};
        map.apply(scaled.data());
        p[0] = scaled[0];
        p[1] = scaled[1];
        p[2] = scaled[2];
    }
}

template <typename Group>
collada::Geometry geometry(const Group& group, const std::string& name, const std::string& symbol,
                           const std::array<double, 3>& scale, const axes::AxisMap& map) {
    collada::FloatSource positions{name + "_verts", {}, {"X", "Y", "Z"}};
    collada::FloatSource normals{name + "_normals", {}, {"X", "Y", "Z"}};
    collada::FloatSource uvs{name + "_uv", {}, {"S", "T"}};
    std::size_t count = group.vertices.size();
    positions.values.resize(count * 3);
    normals.values.resize(count * 3);
    uvs.values.resize(count * 2);
    attributes(group, positions.values.data(), normals.values.data(), uvs.values.data());
    place(positions.values, scale, map);
    place(normals.values, scale, map);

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

template <typename Model>
collada::Document buildDocumentOf(const WriterOptions& writer, const Model& primitive, long long& counter) {
    IdTable ids;
    std::size_t groupCount = 0;
    for (const auto& set : primitive.renderSets) {
        groupCount += set.groups.size();
    }
    // Per group: eight ids of its mesh, a material, an effect and up to two images.
    ids.expect(groupCount * 12 + 2);
    ids.reserve("node0");
    ids.reserve("myscene");
    long long textures = 0;
    for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
        const auto& groups = primitive.renderSets[r].groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::string name = groupName(r, g);
            checkGroup(groups[g], name);
            // The document layer's own ids for the mesh: its arrays and its vertices element.
            for (const char* suffix :
                 {"", "_verts", "_normals", "_uv", "_verts-array", "_normals-array", "_uv-array", "-vertices"}) {
                ids.reserve(name + suffix);
            }
            if (writer.material) {
                textures += hasText(groups[g].material.diffuseMap) + hasText(groups[g].material.specularMap);
            }
        }
    }
    for (long long k = 0; k < textures; ++k) {
        ids.reserve(fmt::format("img_{}", counter + k));
    }

    const long long counterBefore = counter;
    try {
        std::array<double, 3> factors = writer.scale.value_or(std::array<double, 3>{1.0, 1.0, 1.0});
        auto mapTexture = [&writer](const std::string& texture, const std::string& type) {
            return writer.textures.mapped(texture, type);
        };
        collada::Document doc;
        doc.upAxis = writer.up == axes::Up::y ? "Y_UP" : "Z_UP";
        std::vector<collada::GeometryInstance> instances;
        for (std::size_t r = 0; r < primitive.renderSets.size(); ++r) {
            const auto& groups = primitive.renderSets[r].groups;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const auto& group = groups[g];
                std::string name = groupName(r, g);
                std::string materialName = collada::ncname(group.material.identifier.value_or(name));
                std::string symbol = materialName + "_ref";
                collada::GeometryInstance instance{name, {}};
                if (writer.material) {
                    collada::Material entry{ids.claim(materialName), materialName, {}};
                    collada::Effect effect{ids.claim(materialName + "_effect"), {}, diffuseColour, specularColour};
                    entry.effect = effect.id;
                    instance.bindings.push_back({symbol, entry.id, {}});
                    auto addTexture = [&](const std::optional<std::string>& map, const char* type,
                                          collada::Channel& channel) {
                        if (!hasText(map)) {
                            return;
                        }
                        ColladaTexture texture = colladaTexture(mapTexture(*map, type), counter);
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
                doc.geometries.push_back(geometry(group, name, symbol, factors, axes::recordTo(writer.up)));
                instances.push_back(std::move(instance));
            }
        }
        doc.scenes.push_back({"myscene", {collada::Node{"node0", std::move(instances)}}});
        doc.scene = "myscene";
        return doc;
    } catch (...) {
        // A failed write creates no texture.
        counter = counterBefore;
        throw;
    }
}

template <typename Model>
void writeDocument(const Model& model, const WriterOptions& options, const std::string& filename, long long& counter) {
    const long long counterBefore = counter;
    try {
        buildDocumentOf(options, model, counter).write(platform::pathFromUtf8(filename));
    } catch (const Error& error) {
        counter = counterBefore;
        throw error.withFile(filename);
    } catch (...) {
        counter = counterBefore;
        throw;
    }
}

}  // namespace

ColladaTexture colladaTexture(const std::string& path, long long& counter) {
    long long n = counter;
    ColladaTexture texture{{fmt::format("img_{}", n), path},
                           {fmt::format("surface_{}", n), fmt::format("img_{}", n)},
                           {fmt::format("sampler_{}", n), fmt::format("surface_{}", n)},
                           {fmt::format("sampler_{}", n), "UV"}};
    ++counter;
    return texture;
}

collada::Document colladaDocument(const Primitive& model, const WriterOptions& options, long long& textureCounter) {
    return buildDocumentOf(options, model, textureCounter);
}

collada::Document colladaDocument(const ModelView& model, const WriterOptions& options, long long& textureCounter) {
    return buildDocumentOf(options, model, textureCounter);
}

void writeColladaFile(const Primitive& model, const WriterOptions& options, const std::string& dae,
                      long long& textureCounter) {
    writeDocument(model, options, dae, textureCounter);
}

void writeColladaFile(const ModelView& model, const WriterOptions& options, const std::string& dae,
                      long long& textureCounter) {
    writeDocument(model, options, dae, textureCounter);
}

}  // namespace varn
