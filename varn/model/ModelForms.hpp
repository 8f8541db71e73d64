// Classic forms of the model reader: ModelReader, its decoders over byte streams and cursors and the records they
// make, each a thin forward over the byte path of ModelDecoder (ModelReader.hpp). The stream forms read from the
// stream's position and leave it after what was read; the streams stay the caller's.
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/model/ModelReader.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varn {

// A decoded index section: indices with every triangle's order reversed, and the group table.
struct IndexList {
    std::vector<std::uint32_t> indices;
    std::vector<GroupRange> groups;
};

// A decoded stream section. kind: the subtype when there is one, else the type; the entries are in `colours`
// when the kind is "colour", in `uv2` when it contains "uv2", and nowhere otherwise.
struct StreamData {
    std::string kind;
    std::vector<std::array<std::uint8_t, 4>> colours;
    std::vector<std::array<double, 2>> uv2;
};

// The fixed-width value types that unp decodes.
enum class ValueType { u8, u16, u32, f32 };

class ModelReader : public ModelDecoder {
public:
    explicit ModelReader(bool debug = false) { this->debug = debug; }
    explicit ModelReader(const ModelReadOptions& options) : ModelDecoder(options) {}

    // One value of type `type` from bytes of exactly its width (an Error otherwise), widened to double.
    static double unp(ValueType type, ByteView bytes);

    using ModelDecoder::readSections;
    // Every section of a primitives stream, by name in table order, each loaded. The stream is left open.
    OrderedMap<std::string, Section> readSections(ByteStream& primitives) const;

    // Decode from the stream's position; the stream ends up after what was read.
    IndexList readIndices(ByteStream& data) const;
    StreamData readStream(ByteStream& data) const;
    std::vector<Vertex> readVertices(ByteStream& data) const;
    // The same decoders over a cursor whose base is the section's offset in the file, for exact error offsets.
    IndexList readIndices(Cursor& cursor) const;
    StreamData readStream(Cursor& cursor) const;
    std::vector<Vertex> readVertices(Cursor& cursor) const;

    static Vertex readVertice(Cursor& cursor, const VertexFormat& format);
    static std::array<double, 3> readNormal(Cursor& cursor, bool isNew);

    using ModelDecoder::read;
    // The model made of a primitives stream and its visual stream. Both stay open and belong to the caller.
    Primitive read(ByteStream& primitives, ByteStream& visual) const;
};

}  // namespace varn
