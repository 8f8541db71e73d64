#include "varn/model/ModelForms.hpp"

#include "varn/core/Error.hpp"

#include <algorithm>
#include <bit>
#include <memory>

namespace varn {

namespace {

// Runs decode over the bytes of a stream from its position, then moves the stream past what was decoded.
template <typename F>
auto decodeStream(ByteStream& stream, F&& decode) {
    std::uint64_t start = stream.tell();
    Bytes bytes = stream.readAll();
    Cursor cursor(bytes, start, stream.name());
    auto result = decode(cursor);
    stream.seek(static_cast<std::int64_t>(start + cursor.pos()));
    return result;
}

}  // namespace

double ModelReader::unp(ValueType type, ByteView bytes) {
    switch (type) {
        case ValueType::u8:
            return Cursor::exact<std::uint8_t>(bytes, "unp");
        case ValueType::u16:
            return Cursor::exact<std::uint16_t>(bytes, "unp");
        case ValueType::u32:
            return Cursor::exact<std::uint32_t>(bytes, "unp");
        case ValueType::f32:
            return Cursor::exact<float>(bytes, "unp");
    }
    throw Error(ErrorKind::unsupported, "unp: unknown value type");
}

OrderedMap<std::string, Section> ModelReader::readSections(ByteStream& primitives) const {
    primitives.seek(0);
    auto bytes = std::make_shared<const Bytes>(primitives.readAll());
    OrderedMap<std::string, Section> sections = walkSections(*bytes, primitives.name());
    for (auto& entry : sections) {
        Section& section = entry.value;
        std::size_t start = std::min<std::uint64_t>(section.position, bytes->size());
        std::size_t length = std::min<std::uint64_t>(section.size, bytes->size() - start);
        section.data = MemoryStream::shared(bytes, ByteView(*bytes).subspan(start, length), primitives.name());
    }
    return sections;
}

IndexList ModelReader::readIndices(Cursor& cursor) const {
    IndexHeader header = readIndexHeader(cursor);
    IndexList result;
    IndexRun run(header.indices, header.width, 0, header.indices.size() / header.width, 0);
    result.indices.resize(run.size());
    for (std::size_t k = 0; k < run.size(); ++k) {
        result.indices[k] = static_cast<std::uint32_t>(run[k]);
    }
    result.groups.resize(header.groupCount);
    for (std::size_t g = 0; g < header.groupCount; ++g) {
        result.groups[g] = header.group(g);
    }
    return result;
}

StreamData ModelReader::readStream(Cursor& cursor) const {
    StreamHeader header = readStreamHeader(cursor);
    StreamData result;
    result.kind = header.kind;
    result.colours.resize(header.colours.size() / 4);
    for (std::size_t i = 0; i < result.colours.size(); ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            result.colours[i][k] = std::to_integer<std::uint8_t>(header.colours[i * 4 + k]);
        }
    }
    result.uv2.resize(header.uv2.size() / 8);
    for (std::size_t i = 0; i < result.uv2.size(); ++i) {
        const std::byte* e = header.uv2.data() + i * 8;
        result.uv2[i] = {static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(e))),
                         static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(e + 4)))};
    }
    return result;
}

Primitive ModelReader::read(ByteStream& primitives, ByteStream& visual) const {
    // The visual is read and decoded whole before the primitives stream is touched.
    visual.seek(0);
    Bytes visualBytes = visual.readAll();
    Element root = readVisual(visualBytes, visual.name());
    primitives.seek(0);
    Bytes primitivesBytes = primitives.readAll();
    return readView(root, primitivesBytes, primitives.name(), visual.name()).toPrimitive();
}

IndexList ModelReader::readIndices(ByteStream& data) const {
    return decodeStream(data, [&](Cursor& c) { return readIndices(c); });
}

StreamData ModelReader::readStream(ByteStream& data) const {
    return decodeStream(data, [&](Cursor& c) { return readStream(c); });
}

std::vector<Vertex> ModelReader::readVertices(ByteStream& data) const {
    return decodeStream(data, [&](Cursor& c) { return readVertices(c); });
}

}  // namespace varn
