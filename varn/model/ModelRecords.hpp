// The records of one decoded model: what the model reader builds and what the writers turn into files. Plain data
// with public fields; an absent value is an empty std::optional. Vertex keeps its fields small (one vertex is a
// couple of hundred bytes) so a model of a million vertices fits in a few hundred megabytes.
#pragma once

#include "varn/core/OrderedMap.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// One decoded vertex. Equality compares all twelve fields in declared order and stops at the first difference;
// an absent field equals only an absent field, reals compare exactly.
struct Vertex {
    std::optional<std::array<double, 3>> position;      // x, y, z after the axis reordering
    std::optional<std::array<double, 3>> normal;        // unpacked, reordered like the position
    std::optional<std::array<double, 2>> uv;            // u, 1 - v
    std::optional<std::array<double, 2>> uv2;           // from a "uv2" stream section
    std::optional<std::array<std::uint8_t, 4>> colour;  // from a "colour" stream section, in stored order
    std::optional<std::array<std::uint8_t, 3>> index;   // bone indices (stored bytes / 3)
    std::optional<std::array<std::uint8_t, 3>> index2;  // second index triple, as stored
    std::optional<std::array<std::uint8_t, 3>> index3;  // set by no reader
    std::optional<std::array<double, 3>> weight;        // bone weights; the third is 1 minus the other two
    std::optional<std::array<double, 3>> weight2;       // set by no reader
    std::optional<std::uint32_t> tangent;               // packed, as stored
    std::optional<std::uint32_t> binormal;              // packed, as stored

    bool operator==(const Vertex&) const = default;
};

// One property of a material as the visual writes it: its name, the tag of the value's element (Texture, Float,
// Vector4, Bool, Int, ...) and the value's text, trimmed but otherwise as written (texture paths keep ".tga").
struct MaterialProperty {
    std::string name;
    std::string type;
    std::string value;

    bool operator==(const MaterialProperty&) const = default;
};

// The material properties the visual gives a group; every field absent until the reader sets it. properties holds
// every property element in document order, those the fields above take too; where both have a value, the
// field's is the one written back.
struct Material {
    std::optional<std::string> fx;
    std::optional<std::string> collisionFlags;  // as written in the visual
    std::optional<std::string> materialKind;    // as written in the visual
    std::optional<std::string> identifier;
    std::optional<std::string> diffuseMap;  // texture paths have ".tga" rewritten to ".dds"
    std::optional<std::string> diffuseMap2;
    std::optional<int> doubleSided;  // 1 or 0
    std::optional<std::string> specularMap;
    std::optional<std::int64_t> alphaReference;
    std::optional<std::string> normalMap;
    std::vector<MaterialProperty> properties{};

    bool operator==(const Material&) const = default;
};

// One texture slot of a material: its kind, as writers and texture callbacks name it, and the field that holds its
// path.
struct TextureSlot {
    std::string_view kind;
    std::optional<std::string> Material::*path;
};

// Every texture slot a material has, in the order writers list them. `material.*slot.path` is the path.
inline constexpr std::array<TextureSlot, 4> textureSlots{{
    {"diffuseMap", &Material::diffuseMap},
    {"diffuseMap2", &Material::diffuseMap2},
    {"specularMap", &Material::specularMap},
    {"normalMap", &Material::normalMap},
}};

// A texture path as a material names it, with every ".tga" replaced by ".dds" (case-sensitive).
std::string texturePath(std::string_view text);
// The textures a material's properties name beyond its four slots (gloss, metal, detail maps: every "Texture"
// property of another name), as texturePath gives them, each once, in document order.
std::vector<std::string> otherTextures(const Material& material);
// The material's properties as its fields now say, for writers that give them back: every property in order, those
// of a field (the four texture slots, doubleSided, alphaReference) with the field's value (their own text while it
// still says the same, so ".tga" and "TRUE" stay) or left out when the field is absent, then the fields that no
// property names.
std::vector<MaterialProperty> currentProperties(const Material& material);

// One drawable piece with one material. indices: three per triangle, each an index into this group's own vertices.
struct PrimitiveGroup {
    std::optional<std::vector<double>> origin;
    Material material;
    std::vector<Vertex> vertices;
    std::vector<std::int64_t> indices;

    bool operator==(const PrimitiveGroup&) const = default;
};

// Primitive groups that share one vertex list and one index list in the primitives file.
struct RenderSet {
    std::vector<std::optional<std::string>> nodes;  // scene node names as written (not trimmed)
    std::vector<PrimitiveGroup> groups;
    // What else the files say of the set: its vertex format's name ("xyznuvtb"; empty when unknown), the kinds of
    // stream its vertices took ("colour", "uv2"), and the visual's treatAsWorldSpaceObject when it has one.
    std::string vertexFormat{};
    std::vector<std::string> streams{};
    std::optional<bool> treatAsWorldSpaceObject{};

    bool operator==(const RenderSet&) const = default;
};

// One node of the scene node tree: its transform numbers in the visual's order, and its children by identifier.
struct SceneNode {
    std::vector<double> transform;
    OrderedMap<std::string, SceneNode> children;

    bool operator==(const SceneNode&) const = default;
};

// One model. nodes holds one entry, "Scene Root"; boundingBox is the minimum then the maximum corner, in the
// visual's own axis order.
struct Primitive {
    std::vector<RenderSet> renderSets;
    OrderedMap<std::string, SceneNode> nodes;
    std::array<std::vector<double>, 2> boundingBox;

    bool operator==(const Primitive&) const = default;
};

// How much geometry a model holds: its vertices, and its whole triangles (three indices each), over all groups.
struct ModelCounts {
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;

    bool operator==(const ModelCounts&) const = default;
};

ModelCounts countModel(const Primitive& model);

}  // namespace varn
