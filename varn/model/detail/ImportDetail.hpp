// What the glTF and OBJ importers share: the target format, texture references and copies, filled-in normals,
// and the packing of directions.
#pragma once

#include "varn/core/Axes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/Import.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/VertexTypes.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::detail {

// A direction in the records' axis order packed like a normal of the format (the inverse of unpackNormal).
std::uint32_t packNormal(const std::array<double, 3>& n, bool isNew);

// A direction of the records (a normal, tangent or binormal) packed as the format stores it.
std::uint32_t packDirection(const std::array<double, 3>& d, const VertexFormat& format);

// A vertex packed as the format stores it, format.SIZE bytes at out; where and the vertex's number name it in the
// Error for what the format cannot hold (no position, a real past what an f32 holds, a bone index past 85).
void packVertex(std::byte* out, const Vertex& v, const VertexFormat& format, std::string_view where,
                std::size_t vertex);

// The vertex's stream entries as the stream sections store them: 4 colour bytes at colour, two f32 of its second
// texture coordinates at uv2 (zeros for what it lacks); a null pointer skips that stream.
void packStreams(std::byte* colour, std::byte* uv2, const Vertex& v);

// Whether the name is one of the six vertex formats.
bool knownVertexFormat(std::string_view name);

// The vertex format named (one of the six); an Error naming the six otherwise.
const VertexFormat& vertexFormatNamed(std::string_view name);

// glTF's axes (y up, the front toward +z) into the records' (z up, +y forward): the writers' mapping undone.
inline std::array<double, 3> recordFromGltf(const std::array<double, 3>& v) {
    return axes::GLTF_TO_RECORD(v);
}

enum class TextureKind { colour, normal };

// An image a material of the input uses: a file it names (by a uri relative to the input's folder) or bytes it
// embeds.
struct ImageSource {
    std::string label;  // for messages
    std::string uri;    // the file, when it is one
    const Bytes* embedded = nullptr;  // empty when its length was over the limit
    std::uint64_t size = 0;           // the embedded image's length
    std::string mimeType;
};

class ImportContext {
public:
    ImportContext(const ImportOptions& options, std::string name, std::filesystem::path folder);

    const ImportOptions& options;
    std::string name;              // the input, for messages
    std::filesystem::path folder;  // where external files may be read from; empty: nowhere
    std::vector<ImportedTexture> textures;
    // The input's bytes when the import owns them (read from a file): let go once the parser holds what it needs.
    Bytes* input = nullptr;

    Diagnostics& diagnostics() const;
    void releaseInput() {
        if (input != nullptr) {
            Bytes().swap(*input);
        }
    }
    [[noreturn]] void fail(const std::string& message, ErrorKind kind = ErrorKind::invalid) const;
    // The file below the folder that a relative path from the input names, or nothing (with no warning).
    std::optional<std::filesystem::path> fileBelow(std::string_view relative) const;
    // The image file a uri names relative to the input's folder, when it lies below the root, or nothing.
    std::optional<std::filesystem::path> imageBelow(std::string_view uri) const;
    // The path a material gives the image of one of its texture slots: the path the slot already had (from the
    // input's extras or a template), else the texture root and the image's name, either as a ".dds" file. Notes the
    // texture to convert; warns when its file is not below the root.
    std::string textureReference(const ImageSource& image, const std::optional<std::string>& named,
                                 std::string_view material, TextureKind kind);

private:
    std::map<std::string, std::string> references_;
};

// A property of the material set to a value, replacing one of the same name.
void setProperty(Material& material, std::string_view name, std::string_view type, std::string value);

// The material's fields and properties from what varn wrote into a glTF material's extras: identifier, fx,
// collisionFlags, materialKind and every property, read into the fields the way the model reader reads them.
void materialFromExtras(const std::string& identifier, const std::string& fx, const std::string& collisionFlags,
                        const std::string& materialKind, const std::vector<MaterialProperty>& properties,
                        Material& out);

// Numbers joined by blanks, six decimals each.
std::string numberText(const std::vector<double>& values);

// Normals for the vertices that have none (known[i] false): the area-weighted sum of the normals of the triangles
// that use the vertex (up, when a vertex is in no triangle or only in degenerate ones). indices: three per triangle,
// each below positions.size(); normals holds one per vertex.
void fillNormals(const std::vector<std::array<double, 3>>& positions, const std::vector<std::uint32_t>& indices,
                 std::vector<std::array<double, 3>>& normals, const std::vector<bool>& known);

// n zero bytes for an import's vertices or indices, on huge pages when there are many.
std::shared_ptr<Bytes> madeBytes(std::size_t n);

// Three indices as the primitives file stores them: 32 bits each, little-endian.
inline void storeIndices(std::byte* out, const std::array<std::uint32_t, 3>& corners) {
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t b = 0; b < 4; ++b) {
            out[4 * k + b] = static_cast<std::byte>((corners[k] >> (8 * b)) & 0xFF);
        }
    }
}

// Tangent and binormal of a vertex from a tangent direction and the side of its bitangent (glTF's w).
void setTangent(Vertex& vertex, const std::array<double, 3>& tangent, double w, const VertexFormat& format);

ImportedModel importGltf(ByteView bytes, bool binary, ImportContext& context);
ImportedModel importObj(ByteView bytes, ImportContext& context);

}  // namespace varn::detail
