#include "varn/tree/TreesReader.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/File.hpp"

#include "varn/core/Cursor.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/Number.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <bit>
#include <cmath>

namespace varn::trees {

namespace {

// The header before the first part block is never read.
constexpr std::size_t HEADER_SIZE = 36;

// Offsets count from the start of a record. Bytes that no offset covers are skipped: a billboard
// record has 68 bytes, but 24 to 35 and 44 to 67 are not decoded.
struct PartLayout {
    const char* name;
    std::size_t recordSize;
    std::size_t uvOffset;
    bool leaves;  // width at 48, height at 52, vn at 60
    const char* indicesFormat;
};

// The array order is the block order in the file. No tag in a block is checked, so a swapped entry
// would read a block with another part's record size.
constexpr PartLayout PARTS[] = {
    {"stock", 52, 24, false, SINGLE_FORMAT},
    {"branches", 52, 24, false, SINGLE_FORMAT},
    {"leaves", 88, 24, true, TRIPLE_FORMAT},
    {"billboard", 68, 36, false, TRIPLE_FORMAT},
};

// Does no bounds check; the offset has to lie within a record whose full recordSize bytes were
// already taken from the cursor. Widening float to double is exact.
double f32At(const std::byte* record, std::size_t offset) {
    return static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(record + offset)));
}

// A u32 count or length; the field is named only when the file cuts it short.
template <typename Field>
std::uint32_t count(Cursor& cursor, const PartLayout& part, Field&& field) {
    if (cursor.remaining() < 4) {
        cursor.failTruncated(
            fmt::format("{}: {}: truncated (4 bytes needed, {} left)", part.name, field(), cursor.remaining()));
    }
    return cursor.u32();
}

// The offset in at is that of the record's first byte and serves only the error position: for a
// record at 40, a bad vn is reported at 100.
Vertex decodeVertex(const PartLayout& part, const std::byte* record, const Cursor& cursor, std::uint64_t at,
                    std::uint32_t number) {
    Vertex v;
    v.position = {f32At(record, 0), f32At(record, 4), f32At(record, 8)};
    v.normal = {f32At(record, 12), f32At(record, 16), f32At(record, 20)};
    // The second texture coordinate is stored negated.
    v.uv = {f32At(record, part.uvOffset), -f32At(record, part.uvOffset + 4)};
    if (part.leaves) {
        v.width = f32At(record, 48);
        v.height = f32At(record, 52);
        // Truncation goes toward zero, so 7.9 becomes 7 and -7.9 becomes -7. The range test has to
        // precede the cast below, because converting an out-of-range double to an integer is
        // undefined behaviour.
        double vn = std::trunc(f32At(record, 60));
        // Also false for NaN. 2^63 is exact in a double, so the bounds are exact too; finite values beyond them
        // have no integer form here and fail like the not-finite ones.
        if (!(vn >= -9223372036854775808.0 && vn < 9223372036854775808.0)) {
            cursor.failAt(
                fmt::format("{}: vertex {}: vn is not a finite integer ({})", part.name, number, f32At(record, 60)),
                at + 60);
        }
        v.vn = static_cast<std::int64_t>(vn);
    }
    return v;
}

// A length of 10 with 4 bytes left gives a 4-byte name and an exhausted cursor. The next count
// then fails, so only the very last name, billboard's second, can come back shortened from a
// successful read.
std::string textureName(Cursor& cursor, const PartLayout& part, const char* which) {
    std::uint32_t length = count(cursor, part, [&] { return fmt::format("{} texture name length", which); });
    // A name that the end of the file cuts short is returned shorter.
    std::size_t n = std::min<std::size_t>(length, cursor.remaining());
    return std::string(cursor.text(n));
}

void readPart(Cursor& cursor, const PartLayout& part, std::vector<TreeObject>& objects) {
    std::uint32_t vertexCount = count(cursor, part, [] { return "vertex count"; });
    // The product is taken in 64 bits: 50,000,000 leaves records need 4,400,000,000 bytes, which
    // would wrap in 32 bits and slip past the check.
    std::uint64_t need = std::uint64_t{vertexCount} * part.recordSize;
    if (need > cursor.remaining()) {
        cursor.fail(fmt::format("{}: vertex count {} needs {} bytes of vertex records, {} left", part.name, vertexCount,
                                need, cursor.remaining()));
    }
    std::vector<Vertex> vertices;
    vertices.reserve(vertexCount);
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        // Taken before bytes() moves the cursor on; afterwards it would be the offset of the
        // following record.
        std::uint64_t at = cursor.offset();
        const std::byte* record = cursor.bytes(part.recordSize).data();
        vertices.push_back(decodeVertex(part, record, cursor, at, i));
    }

    std::uint32_t lods = count(cursor, part, [] { return "LOD count"; });
    // Each list carries at least its own 4-byte count, so 5 LODs need 20 bytes even when all lists
    // are empty. This bounds the reserve below by the file size.
    if (std::uint64_t{lods} * 4 > cursor.remaining()) {
        cursor.failTruncated(fmt::format("{}: LOD count {} needs at least {} bytes, {} left", part.name, lods,
                                         std::uint64_t{lods} * 4, cursor.remaining()));
    }
    std::vector<std::vector<std::uint32_t>> indices;
    indices.reserve(lods);
    for (std::uint32_t lod = 0; lod < lods; ++lod) {
        std::uint32_t n = count(cursor, part, [&] { return fmt::format("index count of LOD {}", lod); });
        if (std::uint64_t{n} * 4 > cursor.remaining()) {
            cursor.fail(fmt::format("{}: index count {} of LOD {} needs {} bytes, {} left", part.name, n, lod,
                                    std::uint64_t{n} * 4, cursor.remaining()));
        }
        // An empty list is kept as well, so a list's position in indices stays its LOD number.
        std::vector<std::uint32_t>& list = indices.emplace_back(n);
        const std::byte* p = cursor.bytes(4 * std::size_t{n}).data();
        for (std::uint32_t k = 0; k < n; ++k) {
            list[k] = Cursor::decode<std::uint32_t>(p + 4 * std::size_t{k});
        }
    }

    std::vector<std::string> textures;
    textures.push_back(textureName(cursor, part, "first"));
    textures.push_back(textureName(cursor, part, "second"));

    // A part without vertices is read through and dropped.
    if (!vertices.empty()) {
        // Dropped parts leave no gap: without branches vertices, leaves moves from position 2 to
        // 1. Look parts up by name, not by their place in PARTS.
        objects.emplace_back(part.name, std::move(vertices), std::move(indices), std::move(textures),
                             part.indicesFormat);
    }
}

void appendReals(std::string& out, const double* values, std::size_t n) {
    out += '(';
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) {
            out += ", ";
        }
        appendFixed6(out, values[i]);
    }
    out += ')';
}

}  // namespace

// An absent optional equals another absent one but not 0.0. The -0.0 that negating a zero texture
// coordinate gives still equals 0.0, while a NaN makes a vertex unequal even to itself.
bool Vertex::operator==(const Vertex& other) const {
    return position == other.position && normal == other.normal && uv == other.uv && width == other.width &&
           height == other.height && index == other.index;
}

std::string toString(const Vertex& vertex) {
    std::string out = "position: ";
    appendReals(out, vertex.position.data(), 3);
    out += "; normal: ";
    appendReals(out, vertex.normal.data(), 3);
    out += "; uv: ";
    appendReals(out, vertex.uv.data(), 2);
    auto optionalReal = [&](const char* label, const std::optional<double>& value) {
        out += label;
        if (value) {
            appendFixed6(out, *value);
        } else {
            out += "none";
        }
    };
    optionalReal("; width: ", vertex.width);
    optionalReal("; height: ", vertex.height);
    out += "; index: ";
    out += vertex.index ? std::to_string(*vertex.index) : "none";
    return out;
}

// The parameters shadow the members and are moved from, so the count has to come from
// this->indices. That works because lods is declared after indices and is therefore initialised
// later.
TreeObject::TreeObject(std::string name, std::vector<Vertex> vertices, std::vector<std::vector<std::uint32_t>> indices,
                       std::vector<std::string> textures, std::string indicesFormat)
    : name(std::move(name)),
      vertices(std::move(vertices)),
      indices(std::move(indices)),
      indicesFormat(std::move(indicesFormat)),
      textures(std::move(textures)),
      lods(static_cast<int>(this->indices.size())) {}


std::uint32_t unpint(std::string_view value) {
    return Cursor::exact<std::uint32_t>(asBytes(value), "unpint");
}

float unpfloat(std::string_view value) {
    return Cursor::exact<float>(asBytes(value), "unpfloat");
}

namespace {

Tree readTreeBytes(ByteView file, std::string_view name, std::size_t* end) {
    ByteView body = file.size() > HEADER_SIZE ? file.subspan(HEADER_SIZE) : ByteView{};
    Cursor cursor(body, HEADER_SIZE, name);
    std::vector<TreeObject> objects;
    for (const PartLayout& part : PARTS) {
        readPart(cursor, part, objects);
    }
    if (end != nullptr) {
        *end = HEADER_SIZE + cursor.pos();
    }
    return Tree(std::move(objects));
}

}  // namespace

}  // namespace varn::trees

namespace varn {

Tree readTree(ByteView file, std::string_view name, std::size_t* end) {
    return trees::readTreeBytes(file, name, end);
}

Tree readTree(const std::filesystem::path& filename) {
    Bytes file = readFile(filename);
    return readTree(file, platform::utf8(filename));
}

}  // namespace varn
