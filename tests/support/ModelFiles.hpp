// Writes primitives files (sections, the section table at the end, padding), their vertex, index and stream
// sections, and visual descriptions, for tests, fuzz seeds, benchmarks and the sample model.
#pragma once

#include "tests/support/LittleEndian.hpp"

#include "varn/xml/Element.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::test {

// A 64-byte name field: the text, then NUL bytes (a text of 64 bytes or more is cut at 64 and has no NUL).
std::string nameField(std::string_view text);

struct SectionBytes {
    std::string name;
    std::string data;
};
// A primitives file: 4 bytes, the sections padded to multiples of 4, the section table, its length.
std::string primitivesFile(const std::vector<SectionBytes>& sections);

// One vertex as the formats store it; each format takes the fields it has.
struct StoredVertex {
    std::array<float, 3> position{};
    std::uint32_t normal = 0;
    std::array<float, 2> uv{};
    std::array<std::uint8_t, 3> bones{};   // bone index bytes of the skinned formats
    std::array<std::uint8_t, 3> bones2{};  // the second index bytes of "set3/xyznuviiiwwtbpc"
    std::array<std::uint8_t, 2> weights{};
    std::uint32_t tangent = 0;
    std::uint32_t binormal = 0;
};
// Packed normals: 11-11-10 fields (x, y, z) and 8-8-8 bytes (x, y, z).
std::uint32_t packNormalOld(std::uint32_t x, std::uint32_t y, std::uint32_t z);
std::uint32_t packNormalNew(std::uint8_t x, std::uint8_t y, std::uint8_t z);

// The bytes of one vertex in a format ("xyznuv", ..., "set3/xyznuviiiwwtbpc").
std::string storeVertex(std::string_view format, const StoredVertex& vertex);
// A vertex section: the newer ("set3/") formats get the "BPVT" header with the format as subtype, the older
// ones the plain header.
std::string vertexSection(std::string_view format, const std::vector<StoredVertex>& vertices);
// A vertex section with any header: a subtype (and second count) is written when given.
std::string vertexSection(std::string_view type, const std::optional<std::string>& subtype, std::uint32_t count,
                          std::string_view body);

struct StoredGroup {
    std::uint32_t startIndex = 0;
    std::uint32_t primitivesCount = 0;
    std::uint32_t startVertex = 0;
    std::uint32_t verticesCount = 0;
};
// An index section: format "list32" stores 32-bit indices, any other 16-bit ones; indices in stored order.
// count: the stored index count, indices.size() when absent.
std::string indexSection(std::string_view format, const std::vector<std::uint32_t>& indices,
                         const std::vector<StoredGroup>& groups, std::optional<std::uint32_t> count = std::nullopt);

// A stream section with any header; a subtype (and second count) is written when given.
std::string streamSection(std::string_view type, const std::optional<std::string>& subtype, std::uint32_t count,
                          std::string_view body);
// Colour and uv2 streams; bpv: a "BPVS" type with the kind as subtype, else the kind as type.
std::string colourStream(const std::vector<std::array<std::uint8_t, 4>>& colours, bool bpv = true);
std::string uv2Stream(const std::vector<std::array<float, 2>>& uvs, bool bpv = true);
// The streams of older files: the entries alone, no type name and no count (the section's name gives the kind).
std::string headerlessColourStream(const std::vector<std::array<std::uint8_t, 4>>& colours);
std::string headerlessUv2Stream(const std::vector<std::array<float, 2>>& uvs);

// A visual description.
struct VisualMaterial {
    std::optional<std::string> identifier;
    std::optional<std::string> fx;
    std::optional<std::string> diffuseMap;
    std::optional<std::string> specularMap;
    std::optional<std::string> normalMap;
    std::optional<std::string> doubleSided = std::nullopt;     // the Bool text
    std::optional<std::string> alphaReference = std::nullopt;  // the Int text
};
struct VisualGroup {
    std::uint32_t ordinal = 0;
    VisualMaterial material;
    std::optional<std::string> origin;  // groupOrigin text
};
struct VisualSet {
    std::vector<std::string> nodes{"Scene Root"};
    std::string vertices;
    std::string primitive;
    std::optional<std::string> stream;
    std::vector<VisualGroup> groups;
};
// The tree of a visual: root node "Scene Root" with an identity transform in rows, a bounding box of
// "-1 -1 -1" to "1 1 1", and the render sets. Edit it for odd cases; varn::toXmlText gives the plain text and
// packXml (PackedXml.hpp) the packed bytes.
Element visualTree(const std::vector<VisualSet>& sets);
// The visual's bounding box, in the stored axes (the second up, the third forward).
void setBoundingBox(Element& visual, const std::array<float, 3>& min, const std::array<float, 3>& max);
// A child of the scene root (a hard point "HP_..."), moved to a stored point with an identity turn.
void addNode(Element& visual, const std::string& identifier, const std::array<float, 3>& at);

// A whole model: primitives bytes and visual bytes.
struct ModelFiles {
    std::string primitives;
    std::string visual;
};
// A generated model of one render set in `format`: vertices with varied positions, normals and uvs; triangles
// split into `groups` groups over consecutive vertex ranges. stream: adds a colour stream; packed: packed visual.
ModelFiles sampleModel(std::string_view format, std::size_t vertices, std::size_t triangles, std::size_t groups,
                       bool packed = true, bool stream = false);

// A box as the game stores it, in any format: standing on the origin, from (-0.7, 0, -0.2) to (0.5, 2, 0.6) in the
// stored axes (the second up, the third forward; not centred, so a mirror shows), with outward normals, tangents
// along each face's right edge and binormals along its up edge; skinned formats store the third axis mirrored, as the game does. The visual gives
// the box as its bounding box and a hard point "HP_front" at (0, 1, 0.8), in front of the box.
ModelFiles uprightBox(std::string_view format);
// Packed directions of the two packings: 11-11-10 (old) or 8-8-8 (new) of the components as stored.
std::uint32_t packDirection(const std::array<float, 3>& d, bool isNew);

// A model object (".model"): the visual it names (nodefullVisual, or nodelessVisual), its parent and extent,
// and a visibility box, two material names, castsShadow and a metaData element riding along.
struct ModelObjectFields {
    std::optional<std::string> visual;
    bool nodeless = false;
    std::optional<std::string> parent;
    std::optional<std::string> extent;
};
Element modelObjectTree(const ModelObjectFields& object);

// A chain of levels of detail as the game lays it out below a res/ folder: level i is
// "vehicles/tank/lod<i>/Hull.model" naming the visual "vehicles/tank/lod<i>/Hull" (a packed processed model of
// 12 + 4 i vertices) and, but for the last level, the parent "vehicles/tank/lod<i+1>/Hull" at extent 20 (i + 1).
// loop: the last level's parent is the first level again.
void writeModelChain(const std::filesystem::path& res, std::size_t levels, bool loop = false);

}  // namespace varn::test
