#include "varn/model/ModelReader.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/model/detail/ModelDetail.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace varn {

namespace detail {

namespace {

// The text with every byte that does not start a valid UTF-8 sequence dropped.
std::string dropInvalidUtf8(std::string_view text) {
    // The lead byte only suggests a length; isValidUtf8 then decides. On failure a single byte is
    // skipped and the scan resumes at the next one, so a good character right after a broken one
    // survives: 41 E2 82 42 loses E2 and 82 and gives "AB".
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
        // The length test comes first, so a sequence cut off by the end of the text is dropped
        // rather than accepted short.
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

// Takes a fixed field of 64 bytes, whatever the length of the name in it, so the cursor ends up
// behind the padding too. Invalid UTF-8 fails when strict is set and is otherwise dropped.
std::string readNameField(Cursor& cursor, bool strict, std::string_view what) {
    // Taken before the read so that an error points at the start of the field, not behind it.
    std::uint64_t at = cursor.offset();
    std::string_view field = cursor.text(64, what);
    // Without a NUL, find gives npos and min keeps the whole field. Cutting before the UTF-8 check
    // means that bytes after the NUL cannot make a name invalid.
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

void ModelDecoder::out(std::string_view text) const {
    if (debug) {
        (diagnostics != nullptr ? *diagnostics : Diagnostics::standard()).trace(text);
    }
}

OrderedMap<std::string, Section> ModelDecoder::walkSections(ByteView bytes, std::string_view name) const {
    std::string file(name);
    std::uint64_t size = bytes.size();
    if (size < 4) {
        throw Error(ErrorKind::truncated,
                    fmt::format("too short for a primitives file ({} bytes): no section table length", size), file, 0);
    }
    std::uint32_t tableSize = Cursor::decode<std::uint32_t>(bytes.data() + size - 4);
    if (std::uint64_t(tableSize) + 4 > size) {
        throw Error(ErrorKind::invalid,
                    fmt::format("the section table length 0x{:X} points before the start of the file", tableSize), file,
                    size - 4);
    }
    std::uint64_t tableStart = size - 4 - tableSize;
    Cursor cursor(bytes.subspan(static_cast<std::size_t>(tableStart)), tableStart, file);

    out("== SECTIONS");
    OrderedMap<std::string, Section> sections;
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

OrderedMap<std::string, Section> ModelDecoder::readSections(ByteView primitives, std::string_view name) const {
    OrderedMap<std::string, Section> sections = walkSections(primitives, name);
    for (auto& entry : sections) {
        Section& section = entry.value;
        // A section that the table places past the end gets only the bytes that exist.
        std::size_t start = std::min<std::uint64_t>(section.position, primitives.size());
        std::size_t length = std::min<std::uint64_t>(section.size, primitives.size() - start);
        section.data = MemoryStream::over(primitives.subspan(start, length), std::string(name));
    }
    return sections;
}

ModelDecoder::IndexHeader ModelDecoder::readIndexHeader(Cursor& cursor) const {
    out("== INDICES");
    IndexHeader header;
    header.format = detail::readNameField(cursor, false, "index format");
    header.width = header.format == "list32" ? 4 : 2;
    header.count = cursor.u32("index count");
    header.groupCount = cursor.u32("group count");
    out(fmt::format("groups {} indices {} stride {} type {}", header.groupCount, header.count, header.width,
                    header.format));
    header.indices = cursor.bytes(std::size_t(header.count / 3) * 3 * header.width, "indices");
    header.table = cursor.bytes(std::size_t(header.groupCount) * 16, "group table");
    return header;
}

GroupRange ModelDecoder::IndexHeader::group(std::size_t g) const {
    const std::byte* e = table.data() + g * 16;
    return GroupRange{static_cast<std::int64_t>(g), Cursor::decode<std::uint32_t>(e),
                      Cursor::decode<std::uint32_t>(e + 4), Cursor::decode<std::uint32_t>(e + 8),
                      Cursor::decode<std::uint32_t>(e + 12)};
}

ModelDecoder::StreamHeader ModelDecoder::readStreamHeader(Cursor& cursor) const {
    out("== STREAM");
    std::string type = detail::readNameField(cursor, true, "stream type");
    std::uint32_t count = cursor.u32("stream count");
    std::optional<std::string> subtype;
    if (type.find("BPV") != std::string::npos) {
        subtype = detail::readNameField(cursor, true, "stream subtype");
        count = cursor.u32("stream count");
    }
    out(fmt::format("stream type ({} {}) count {}", type, subtype.value_or("none"), count));

    StreamHeader header;
    header.kind = subtype ? *subtype : type;
    header.count = count;
    if (header.kind == "colour") {
        header.colours = cursor.bytes(std::size_t(count) * 4, "colour entries");
    } else if (header.kind.find("uv2") != std::string::npos) {
        header.uv2 = cursor.bytes(std::size_t(count) * 8, "uv2 entries");
    }
    return header;
}

ModelDecoder::StreamHeader ModelDecoder::readStreamHeader(Cursor& cursor, std::string_view sectionName,
                                                        std::uint32_t vertexCount) const {
    // Older files keep colours and second uvs as bare values: no type name, no count.
    std::string lowered = asciiLower(sectionName);
    std::size_t entry = lowered.find("colour") != std::string::npos ? 4
                        : lowered.find("uv2") != std::string::npos  ? 8
                                                                    : 0;
    bool bare = entry != 0 && cursor.remaining() == std::uint64_t(vertexCount) * entry;
    Cursor start = cursor;
    auto headerless = [&] {
        out(fmt::format("stream without header ({}) count {}", entry == 4 ? "colour" : "uv2", vertexCount));
        StreamHeader header;
        header.kind = entry == 4 ? "colour" : "uv2";
        header.count = vertexCount;
        (entry == 4 ? header.colours : header.uv2) = start.bytes(start.remaining());
        cursor = start;
        return header;
    };
    try {
        StreamHeader header = readStreamHeader(cursor);
        bool typed = header.kind == "colour" || header.kind.find("uv2") != std::string::npos;
        return typed || !bare ? header : headerless();
    } catch (const Error&) {
        if (!bare) {
            throw;
        }
        return headerless();
    }
}

}  // namespace varn
