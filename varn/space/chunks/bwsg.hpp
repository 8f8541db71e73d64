// The static geometry of a space: geometry name to its blocks, vertex blocks decoded into vertex records and the
// other blocks kept raw. Fails with a varn::Error on truncated tables, unknown name ids, block or segment indexes
// past their tables, or a vertex block too short for its vertices; a debug dump never leaves the vertices folder.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/utility.hpp"

#include <optional>
#include <variant>

namespace varn::chunks::bwsg {

// One vertex as stored; normal, tangent and binormal stay packed.
struct vertice {
    float x = 0, y = 0, z = 0;
    std::uint32_t n = 0;
    float u = 0, v = 0;
    std::optional<std::uint32_t> t, bn;  // absent when the stride carries none
    std::uint8_t index_1 = 0, index_2 = 0, index_3 = 0;
    std::uint8_t indexB_1 = 0, indexB_2 = 0, indexB_3 = 0;
    std::uint8_t weight_1 = 0, weight_2 = 0;

    // The object {"x", "y", "z", "u", "v", "n", "t", "bn"} with absent values as null.
    void toJSON(JsonWriter& out) const;
    std::string toJSON() const;
    bool operator==(const vertice&) const = default;
};

struct Block {
    std::uint32_t type = 0;
    std::uint32_t stride = 0;
    std::variant<std::vector<vertice>, Bytes> data;  // vertices for type 0, raw bytes for any other type
    bool operator==(const Block&) const = default;
};

struct Geometry {
    std::string name;
    std::string type;
    std::uint32_t vertex_count = 0;
    std::vector<Block> blocks;
    bool operator==(const Geometry&) const = default;
};

using Geometries = OrderedMap<std::string, Geometry>;

// Decodes the chunk's bytes. With debug on, traces the string table's size and count and dumps each geometry's raw
// block bytes as "vertices/<name>" through the diagnostics (names that would leave the folder get no dump).
Geometries decode(ByteView chunk, const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the segment table.
Geometries get(ByteStream& f, int debug = 0, Diagnostics* diagnostics = nullptr);

// What a decoded vertex costs against the byte budget: about its size as a record and in the JSON text.
inline constexpr std::uint64_t vertexCost = 160;

// Geometries as an object keyed by name; raw blocks as upper-case hexadecimal text.
void toJSON(JsonWriter& out, const Geometries& geometries);

// True when "vertices/<name>" stays inside the vertices folder and names a file.
bool safe_dump_name(std::string_view name);

}  // namespace varn::chunks::bwsg
