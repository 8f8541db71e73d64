// What the glTF and OBJ importers share: the target format, texture references and copies, filled-in normals,
// and the packing of directions.
#pragma once

#include "varn/core/Diagnostics.hpp"
#include "varn/model/Import.hpp"
#include "varn/model/VertexTypes.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varn::detail {

// A direction in the records' axis order packed like a normal of the format (the inverse of unpackNormal).
std::uint32_t packNormal(const std::array<double, 3>& n, bool isNew);

// The vertex format named (one of the six); an Error naming the six otherwise.
const VertexFormat& vertexFormatNamed(std::string_view name);

class ImportContext {
public:
    ImportContext(const ImportOptions& options, std::string name, std::filesystem::path folder);

    const ImportOptions& options;
    std::string name;              // the input, for messages
    std::filesystem::path folder;  // where external files may be read from; empty: nowhere
    std::vector<ImportedTexture> textures;

    Diagnostics& diagnostics() const;
    [[noreturn]] void fail(const std::string& message, ErrorKind kind = ErrorKind::invalid) const;
    // The file below the folder that a relative path from the input names, or nothing (with no warning).
    std::optional<std::filesystem::path> fileBelow(std::string_view relative) const;
    // The path a material gives a texture the input names by uri (or file name): the texture root and the file
    // name. Notes the texture to copy, and warns when it is missing or no DDS.
    std::string textureReference(std::string_view uri, std::string_view material);

private:
    std::map<std::string, std::string> references_;
};

// Normals for the vertices of a group that have none: the area-weighted sum of the normals of the triangles that
// use the vertex (up, when a vertex is in no triangle or only in degenerate ones).
void fillNormals(PrimitiveGroup& group);

// Tangent and binormal of a vertex from a tangent direction and the side of its bitangent (glTF's w).
void setTangent(Vertex& vertex, const std::array<double, 3>& tangent, double w, bool isNew);

ImportedModel importGltf(ByteView bytes, bool binary, ImportContext& context);
ImportedModel importObj(ByteView bytes, ImportContext& context);

}  // namespace varn::detail
