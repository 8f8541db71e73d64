// A small COLLADA 1.4.1 document model: plain records for the images, effects, materials, geometries and visual
// scenes of a document, rendered to XML text in one pass. What it writes is deterministic (a fixed asset block, no
// clock) and valid against the schema: no library element is written empty, and text() refuses duplicate ids or
// names that are not NCNames with a varn::Error instead of writing a broken document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::collada {

// An RGB colour; the document writes it with an opaque alpha.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
};

struct Image {
    std::string id;
    std::string source;  // the texture path; written in URI form (see uriText)
};

// A two-dimensional surface made from an image (by id).
struct SurfaceParam {
    std::string sid;
    std::string image;
};

// A 2D sampler over a surface parameter (by sid).
struct SamplerParam {
    std::string sid;
    std::string surface;
};

using NewParam = std::variant<SurfaceParam, SamplerParam>;

// Names a sampler parameter and the texture-coordinate set it is read with.
struct TextureRef {
    std::string sampler;
    std::string texcoord;
};

using Channel = std::variant<Color, TextureRef>;

// A common-profile effect with Phong shading; only the diffuse and specular channels are written.
struct Effect {
    std::string id;
    std::vector<NewParam> params;
    Channel diffuse;
    Channel specular;
};

struct Material {
    std::string id;
    std::string name;
    std::string effect;  // the effect's id
};

struct VertexInputBinding {
    std::string semantic;
    std::string inputSemantic;
    unsigned inputSet = 0;
};

// Binds a material symbol of a geometry to a material (by id).
struct MaterialBinding {
    std::string symbol;
    std::string material;
    std::vector<VertexInputBinding> inputs;
};

// A source of reals whose components ("X", "Y", "Z") give the accessor's stride.
struct FloatSource {
    std::string id;
    std::vector<double> values;
    std::vector<std::string> components;
};

// An input of a triangle list. A "VERTEX" input names the position source; the document routes it through the
// mesh's vertices element ("<geometry id>-vertices").
struct Input {
    unsigned offset = 0;
    std::string semantic;
    std::string source;  // "#<source id>"
};

// Every corner takes one index per input offset, so a triangle takes 3 × (largest offset + 1) indices.
struct Triangles {
    std::vector<std::uint32_t> indices;
    std::vector<Input> inputs;
    std::string material;  // the material symbol
};

struct Geometry {
    std::string id;
    std::string name;
    std::vector<FloatSource> sources;
    std::vector<Triangles> triangles;
};

struct GeometryInstance {
    std::string geometry;  // the geometry's id
    std::vector<MaterialBinding> bindings;
};

struct Node {
    std::string id;
    std::vector<GeometryInstance> children;
};

struct VisualScene {
    std::string id;
    std::vector<Node> nodes;
};

struct Document {
    std::vector<Image> images;
    std::vector<Effect> effects;
    std::vector<Material> materials;
    std::vector<Geometry> geometries;
    std::vector<VisualScene> scenes;
    std::optional<std::string> scene;  // the id of the visual scene that is the document's scene
    std::string upAxis = "Z_UP";       // the asset's up_axis: the axis the data has up

    // The whole document as XML text.
    std::string text() const;
    // Writes text() to path atomically, in bounded pieces as it is made.
    void write(const std::filesystem::path& path) const;
};

// The text made an NCName (what COLLADA ids, sids, names and symbols must be): every character other than ASCII
// letters, digits, '.', '-' and '_' becomes '_' (a multi-byte UTF-8 character becomes one '_'), and '_' goes in
// front when the text is empty or starts with anything but a letter or '_'.
std::string ncname(std::string_view text);
bool isNcname(std::string_view text);

// A texture path as URI text: bytes that a URI reference cannot hold (blanks, controls, '"<>\^`{|}', bytes that
// are not UTF-8, a '%' not followed by two hex digits) and '#', which would start a fragment, become %XX;
// anything else is kept.
std::string uriText(std::string_view path);

}  // namespace varn::collada
