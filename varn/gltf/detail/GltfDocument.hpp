// The pieces every glTF output of varn is made of, whatever it holds (one model, a whole map, a tree): the
// materials with their textures and images, the accessors and buffer views over the planned buffer runs, and the
// container (".gltf" JSON with its ".bin" beside it, or one GLB), written whole or not at all.
#pragma once

#include "varn/core/Diagnostics.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/gltf/detail/GltfBuffer.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelWriter.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varn::gltf::detail {

// Accessors and buffer views, one to one, in the order they are added.
class Accessors {
public:
    // Adds the accessors of a planned group and writes the "attributes" object and the "indices" key of its
    // primitive.
    void primitive(JsonWriter& json, const GroupGeometry& geometry);
    // Adds an accessor of count values of a type ("SCALAR", "VEC3", ...) with its own view; min and max only for
    // VEC3 float runs (nullptr: none). Returns the accessor's index.
    std::size_t add(std::size_t offset, std::size_t bytes, std::size_t count, int componentType, const char* type,
                    bool normalized, int target, const std::array<float, 3>* min = nullptr,
                    const std::array<float, 3>* max = nullptr);
    // A buffer view without an accessor (an embedded image); returns the view's index.
    std::size_t view(std::size_t offset, std::size_t bytes);
    // The "accessors" and "bufferViews" arrays, each left out when empty.
    void write(JsonWriter& json) const;

private:
    struct Entry {
        std::size_t offset, bytes, count;
        int componentType;
        const char* type;  // nullptr: a view only
        bool normalized;
        int target;
        std::optional<std::array<float, 3>> min, max;
    };
    std::vector<Entry> entries_;
    std::size_t accessorCount_ = 0;
};

// A primitive whose values are held as they go into the buffer: the small meshes varn makes itself (quads, tree
// parts), beside the planned groups of decoded models.
struct RawPrimitive {
    struct Values {
        std::string name;  // "POSITION", "_WIDTH", ...
        const char* type;  // "VEC3", "VEC2", "SCALAR"
        std::vector<float> values;
        std::size_t offset = 0;
    };
    std::vector<Values> attributes;      // POSITION first
    std::vector<std::uint32_t> indices;  // empty: every vertex in order
    int mode = 4;                        // 4 triangles, 0 points
    std::size_t indexOffset = 0;

    std::size_t vertexCount() const;
    // Places the runs in the buffer from offset on (offset advances past them).
    void layout(std::size_t& offset);
    // Streams the runs in offset order, padded.
    void write(const Sink& sink) const;
    // The primitive's "attributes", "indices" and "mode" keys, adding their accessors.
    void json(JsonWriter& json, Accessors& accessors) const;
};

inline constexpr int FLOAT = 5126;
inline constexpr int UNSIGNED_BYTE = 5121;
inline constexpr int UNSIGNED_SHORT = 5123;
inline constexpr int UNSIGNED_INT = 5125;
inline constexpr int ARRAY_BUFFER = 34962;
inline constexpr int ELEMENT_ARRAY_BUFFER = 34963;

struct MaterialOptions {
    TextureReferences textures;          // textures.folder: never empty (see materialOptionsFor)
    bool embedTextures = false;          // PNG images go into the buffer
    Diagnostics* diagnostics = nullptr;  // a DDS that could not be made into a PNG; nullptr: standard()
};

// The material options of an output written to file: the texture references given, looked up in file's folder
// when they name no folder of their own.
MaterialOptions materialOptionsFor(const TextureReferences& textures, const std::filesystem::path& file,
                                   bool embedTextures = false, Diagnostics* diagnostics = nullptr);

// The materials of an output with their textures and images, each texture and image once however many materials
// use it.
class Materials {
public:
    explicit Materials(MaterialOptions options) : options_(std::move(options)) {}

    // Adds a material and returns its index. name: its name when the material has no identifier. textured: the
    // primitives have texture coordinates (without them, no texture is referenced). extras: a JSON object text
    // for the material's "extras", empty for none. An Error naming `name` for a texture path with a control
    // character.
    std::size_t add(const Material& material, const std::string& name, bool textured, std::string extras = {});
    // Adds a material with no texture and the given base colour (RGBA, linear) and alpha blending when the alpha
    // is below 1.
    std::size_t addColour(const std::string& name, const std::array<double, 4>& colour, bool doubleSided);

    bool empty() const { return materials_.empty(); }
    // The extensions the materials use, for "extensionsUsed".
    std::vector<const char*> extensions() const;
    // Places the embedded images in the buffer from offset on (offset advances past them).
    void layoutImages(std::size_t& offset);
    // Streams the embedded images to sink, in buffer order, padded to 4 bytes.
    void writeImages(const Sink& sink) const;
    // The "materials", "textures" and "images" arrays; embedded images get their buffer views from accessors.
    void write(JsonWriter& json, Accessors& accessors) const;

private:
    struct Image {
        std::string uri;              // empty when embedded
        std::filesystem::path file;   // the PNG read into the buffer when embedded
        std::string png;              // or the PNG made from a DDS, when that is embedded
        std::size_t offset = 0;
        std::size_t bytes = 0;
        bool embedded = false;
    };
    struct Texture {
        std::optional<std::size_t> source;  // a PNG (or any image glTF knows)
        std::optional<std::size_t> dds;     // the DDS image of MSFT_texture_dds
    };
    struct Out {
        std::string name;
        std::optional<std::size_t> baseColor;
        std::optional<std::size_t> normal;
        std::optional<std::size_t> specular;
        bool doubleSided = false;
        std::optional<double> alphaCutoff;
        std::optional<std::array<double, 4>> colour;
        std::string extras;
    };

    std::optional<std::size_t> texture(const std::string& path, const std::string& mapped);
    std::size_t image(const std::string& uri, const std::optional<std::filesystem::path>& png,
                      const std::optional<std::filesystem::path>& dds = std::nullopt);

    MaterialOptions options_;
    std::vector<Out> materials_;
    std::vector<Texture> textures_;
    std::vector<Image> images_;
    std::map<std::string, std::size_t> textureIndex_;
    std::map<std::string, std::size_t> imageIndex_;
};

// Writes the "asset" object and, when any are used, "extensionsUsed".
void writeAsset(JsonWriter& json, const std::vector<const char*>& extensions);

// One output, as its writer plans it: the JSON text for a buffer URI (empty: the GLB's own buffer, or no buffer),
// the buffer's size and a way to stream it.
struct Output {
    std::function<std::string(const std::string& bufferUri)> json;
    std::size_t bufferBytes = 0;
    std::function<void(const Sink& sink)> buffer;
};

// Writes the output to filename: one GLB file when binary, else the JSON file with the buffer beside it as its
// stem + ".bin" (none when the buffer is empty). Returns the files written (the second empty when none).
WrittenFiles writeOutput(const Output& output, const std::filesystem::path& filename, bool binary);

// A document made in memory as an output (json and buffer must outlive it). A GLB pads its binary chunk to four
// bytes; the ".bin" file beside a ".gltf" holds the buffer as it is.
Output memoryOutput(const std::string& json, const std::string& buffer, bool binary);

// The GLB bytes of the output, in memory.
std::string glbBytes(const Output& output);

}  // namespace varn::gltf::detail
