#include "varn/model/ModelReader.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/model/detail/ModelDetail.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace varn {

namespace detail {

namespace {

// The text with every byte that does not start a valid UTF-8 sequence dropped.
std::string dropInvalidUtf8(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) {
            len = 4;
        } else if (c >= 0xE0) {
            len = 3;
        } else if (c >= 0xC0) {
            len = 2;
        }
        if (len <= text.size() - i && isValidUtf8(text.substr(i, len))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string readNameField(Cursor& cursor, bool strict, std::string_view what) {
    std::uint64_t at = cursor.offset();
    std::string_view field = cursor.text(64, what);
    field = field.substr(0, std::min(field.find('\0'), field.size()));
    if (isValidUtf8(field)) {
        return std::string(field);
    }
    if (strict) {
        cursor.failAt(fmt::format("{} is not valid UTF-8", what), at);
    }
    return dropInvalidUtf8(field);
}

}  // namespace detail

namespace {

// Runs decode over the bytes of a stream from its position, then moves the stream past what was decoded.
template <typename F>
auto decodeStream(ByteStream& stream, F&& decode) {
    std::uint64_t start = stream.tell();
    Bytes owned;
    ByteView view;
    if (auto* memory = dynamic_cast<MemoryStream*>(&stream)) {
        view = start < memory->size() ? memory->view().subspan(static_cast<std::size_t>(start)) : ByteView();
    } else {
        owned = stream.readAll();
        view = owned;
    }
    Cursor cursor(view, start, stream.name());
    auto result = decode(cursor);
    stream.seek(static_cast<std::int64_t>(start + cursor.pos()));
    return result;
}

}  // namespace

void ModelReader::out(std::string_view text) const {
    if (debug) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
}

double ModelReader::unp(ValueType type, ByteView bytes) {
    static constexpr std::size_t widths[] = {1, 2, 4, 4};
    std::size_t width = widths[static_cast<int>(type)];
    if (bytes.size() != width) {
        throw Error(fmt::format("a {}-byte value cannot be read from {} bytes", width, bytes.size()));
    }
    switch (type) {
        case ValueType::u8:
            return static_cast<double>(static_cast<std::uint8_t>(bytes[0]));
        case ValueType::u16:
            return Cursor::decode<std::uint16_t>(bytes.data());
        case ValueType::u32:
            return Cursor::decode<std::uint32_t>(bytes.data());
        case ValueType::f32:
            return static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(bytes.data())));
    }
    return 0;
}

OrderedMap<Section> ModelReader::walkSections(ByteStream& primitives) const {
    const std::string& file = primitives.name();
    std::uint64_t size = primitives.size();
    if (size < 4) {
        throw Error(fmt::format("too short for a primitives file ({} bytes): no section table length", size), file, 0);
    }
    primitives.seek(-4, Whence::End);
    Bytes last = primitives.read(4);
    std::uint32_t tableSize = Cursor::decode<std::uint32_t>(last.data());
    if (std::uint64_t(tableSize) + 4 > size) {
        throw Error(fmt::format("the section table length 0x{:X} points before the start of the file", tableSize), file,
                    size - 4);
    }
    std::uint64_t tableStart = size - 4 - tableSize;
    primitives.seek(static_cast<std::int64_t>(tableStart));
    Bytes table = primitives.read(std::size_t(tableSize) + 4);
    Cursor cursor(table, tableStart, file);

    out("== SECTIONS");
    OrderedMap<Section> sections;
    std::uint64_t position = 4;
    while (cursor.remaining() >= 4) {
        std::uint32_t sectionSize = cursor.u32();
        if (cursor.remaining() < 16) {
            break;
        }
        cursor.skip(16);
        std::uint32_t nameLength = cursor.u32("section name length");
        std::uint64_t nameAt = cursor.offset();
        std::string_view name = cursor.text(nameLength, "section name");
        if (!isValidUtf8(name)) {
            cursor.failAt("section name is not valid UTF-8", nameAt);
        }
        out(fmt::format("{} position {:X} size {:X}", name, position, sectionSize));
        sections.set(name, Section{position, sectionSize, std::string(name), std::nullopt});
        position += sectionSize;
        if (sectionSize % 4 != 0) {
            position += 4 - sectionSize % 4;
        }
        if (nameLength % 4 != 0) {
            cursor.skip(std::min<std::size_t>(4 - nameLength % 4, cursor.remaining()));
        }
    }

    return sections;
}

OrderedMap<Section> ModelReader::readSections(ByteStream& primitives) const {
    OrderedMap<Section> sections = walkSections(primitives);
    std::uint64_t size = primitives.size();
    const std::string& file = primitives.name();
    for (auto& entry : sections) {
        Section& section = entry.value;
        Bytes data;
        if (section.position < size) {
            primitives.seek(static_cast<std::int64_t>(section.position));
            data = primitives.read(section.size);
        }
        section.data.emplace(std::move(data), file);
    }
    return sections;
}

IndexList ModelReader::readIndices(Cursor& cursor) const {
    out("== INDICES");
    std::string format = detail::readNameField(cursor, false, "index format");
    std::size_t width = format == "list32" ? 4 : 2;
    std::uint32_t count = cursor.u32("index count");
    std::uint32_t groupCount = cursor.u32("group count");
    out(fmt::format("groups {} indices {} stride {} type {}", groupCount, count, width, format));

    IndexList result;
    std::size_t triangles = count / 3;
    ByteView bytes = cursor.bytes(triangles * 3 * width, "indices");
    result.indices.resize(triangles * 3);
    const std::byte* p = bytes.data();
    std::uint32_t* outIndex = result.indices.data();
    auto at = [&](std::size_t k) -> std::uint32_t {
        return width == 4 ? Cursor::decode<std::uint32_t>(p + k * 4) : Cursor::decode<std::uint16_t>(p + k * 2);
    };
    // Every triangle's winding is reversed.
    for (std::size_t t = 0; t < triangles; ++t) {
        outIndex[3 * t] = at(3 * t + 2);
        outIndex[3 * t + 1] = at(3 * t + 1);
        outIndex[3 * t + 2] = at(3 * t);
    }

    ByteView table = cursor.bytes(std::size_t(groupCount) * 16, "group table");
    result.groups.resize(groupCount);
    for (std::size_t g = 0; g < groupCount; ++g) {
        const std::byte* e = table.data() + g * 16;
        result.groups[g] = GroupRange{static_cast<std::int64_t>(g), Cursor::decode<std::uint32_t>(e),
                                      Cursor::decode<std::uint32_t>(e + 4), Cursor::decode<std::uint32_t>(e + 8),
                                      Cursor::decode<std::uint32_t>(e + 12)};
    }
    return result;
}

StreamData ModelReader::readStream(Cursor& cursor) const {
    out("== STREAM");
    std::string type = detail::readNameField(cursor, true, "stream type");
    std::uint32_t count = cursor.u32("stream count");
    std::optional<std::string> subtype;
    if (type.find("BPV") != std::string::npos) {
        subtype = detail::readNameField(cursor, true, "stream subtype");
        count = cursor.u32("stream count");
    }
    out(fmt::format("stream type ({} {}) count {}", type, subtype.value_or("none"), count));

    StreamData result;
    result.kind = subtype ? *subtype : type;
    if (result.kind == "colour") {
        ByteView bytes = cursor.bytes(std::size_t(count) * 4, "colour entries");
        result.colours.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t k = 0; k < 4; ++k) {
                result.colours[i][k] = static_cast<std::uint8_t>(bytes[i * 4 + k]);
            }
        }
    } else if (result.kind.find("uv2") != std::string::npos) {
        ByteView bytes = cursor.bytes(std::size_t(count) * 8, "uv2 entries");
        result.uv2.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::byte* e = bytes.data() + i * 8;
            result.uv2[i] = {static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(e))),
                             static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(e + 4)))};
        }
    }
    return result;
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
