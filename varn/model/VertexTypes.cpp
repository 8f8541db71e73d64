#include "varn/model/VertexTypes.hpp"

#include "varn/model/ModelForms.hpp"
#include "varn/model/detail/ModelDetail.hpp"

#include <fmt/format.h>

namespace varn {

namespace {

constexpr double normal8Value(std::uint32_t b) {
    std::uint32_t c = b ^ 0xFF;
    // The byte 127 must give negative zero, so the sign goes on after the division.
    return c > 127 ? -(static_cast<double>(c & 0x7F) / 127.0) : static_cast<double>(c ^ 0x7F) / 127.0;
}

constexpr double normal11Value(std::uint32_t f) {
    return f <= 1023 ? static_cast<double>(f) / 1023.0 : (static_cast<double>(f) - 2048.0) / 1023.0;
}

constexpr double normal10Value(std::uint32_t f) {
    return f <= 511 ? static_cast<double>(f) / 511.0 : (static_cast<double>(f) - 1024.0) / 511.0;
}

// Every component value once, made by the same divisions: a normal then costs three loads, not three divisions.
template <std::size_t N>
constexpr std::array<double, N> tableOf(double (*value)(std::uint32_t)) {
    std::array<double, N> table{};
    for (std::uint32_t i = 0; i < N; ++i) {
        table[i] = value(i);
    }
    return table;
}

constexpr std::array<double, 256> NORMAL8 = tableOf<256>(normal8Value);
constexpr std::array<double, 2048> NORMAL11 = tableOf<2048>(normal11Value);
constexpr std::array<double, 1024> NORMAL10 = tableOf<1024>(normal10Value);

double normal8(std::uint32_t b) {
    return NORMAL8[b & 0xFF];
}

double normal11(std::uint32_t f) {
    return NORMAL11[f & 0x7FF];
}

double normal10(std::uint32_t f) {
    return NORMAL10[f & 0x3FF];
}

template <typename T>
T load(const std::byte* p) {
    return Cursor::decode<T>(p);
}

// Reinterprets the 32 stored bits as a float, then widens it, which is exact; later arithmetic
// such as 1.0 - v is therefore done in double.
double f32At(const std::byte* p) {
    return static_cast<double>(std::bit_cast<float>(load<std::uint32_t>(p)));
}

std::uint8_t u8At(const std::byte* p) {
    return static_cast<std::uint8_t>(*p);
}

// Only two weights are stored; the third is what remains to 1. Bytes 51 and 102 give 0.2, 0.4 and
// about 0.4.
std::array<double, 3> weights(std::uint8_t w0, std::uint8_t w1) {
    double a = w0 / 255.0;
    double b = w1 / 255.0;
    return {a, b, (1.0 - a) - b};
}

template <VertexLayout L, bool IsNew>
void decodeOne(const std::byte* p, Vertex& v) {
    constexpr bool skinned = L == VertexLayout::Skinned || L == VertexLayout::SkinnedSet3;
    double s0 = f32At(p);
    double s1 = f32At(p + 4);
    double s2 = f32At(p + 8);
    if constexpr (skinned) {
        s2 = -s2;
    }
    v.position = {s0, s2, s1};
    v.normal = unpackDirection(load<std::uint32_t>(p + 12), IsNew, skinned);
    v.uv = {f32At(p + 16), 1.0 - f32At(p + 20)};
    if constexpr (L == VertexLayout::TangentBinormal) {
        v.tangent = load<std::uint32_t>(p + 24);
        v.binormal = load<std::uint32_t>(p + 28);
    } else if constexpr (L == VertexLayout::Skinned) {
        v.index = {static_cast<std::uint8_t>(u8At(p + 24) / 3), static_cast<std::uint8_t>(u8At(p + 25) / 3),
                   static_cast<std::uint8_t>(u8At(p + 26) / 3)};
        v.weight = weights(u8At(p + 27), u8At(p + 28));
        v.tangent = load<std::uint32_t>(p + 29);
        v.binormal = load<std::uint32_t>(p + 33);
    } else if constexpr (L == VertexLayout::SkinnedSet3) {
        v.index = {static_cast<std::uint8_t>(u8At(p + 26) / 3), static_cast<std::uint8_t>(u8At(p + 25) / 3),
                   static_cast<std::uint8_t>(u8At(p + 24) / 3)};
        v.index2 = {u8At(p + 27), u8At(p + 28), u8At(p + 29)};
        v.weight = weights(u8At(p + 30), u8At(p + 31));
        v.tangent = load<std::uint32_t>(p + 32);
        v.binormal = load<std::uint32_t>(p + 36);
    }
}

// Each vertex is cleared and filled while it is in cache, rather than in two passes over the whole list.
template <VertexLayout L, bool IsNew>
void decodeRun(const std::byte* p, std::size_t count, std::size_t size, std::vector<Vertex>& out) {
    for (std::size_t i = 0; i < count; ++i, p += size) {
        // The reference from emplace_back is used up before the next iteration, so a reallocation
        // of out cannot leave it dangling.
        decodeOne<L, IsNew>(p, out.emplace_back());
    }
}

// Only what the writers use: position, normal and texture coordinates, as in decodeOne.
template <bool Skinned, bool IsNew>
void attributeRun(const std::byte* p, std::size_t count, std::size_t size, double* positions, double* normals,
                  double* uvs) {
    for (std::size_t i = 0; i < count; ++i, p += size) {
        double s2 = f32At(p + 8);
        if constexpr (Skinned) {
            s2 = -s2;
        }
        positions[0] = f32At(p);
        positions[1] = s2;
        positions[2] = f32At(p + 4);
        std::array<double, 3> normal = unpackDirection(load<std::uint32_t>(p + 12), IsNew, Skinned);
        normals[0] = normal[0];
        normals[1] = normal[1];
        normals[2] = normal[2];
        uvs[0] = f32At(p + 16);
        uvs[1] = 1.0 - f32At(p + 20);
        positions += 3;
        normals += 3;
        uvs += 2;
    }
}

}  // namespace

void decodeAttributes(const std::byte* p, std::size_t count, const VertexFormat& format, double* positions,
                      double* normals, double* uvs) {
    // Skinning and normal packing are the only format properties that affect these three
    // attributes, so four instantiations cover all the layouts.
    if (format.IS_SKINNED) {
        return format.IS_NEW ? attributeRun<true, true>(p, count, format.SIZE, positions, normals, uvs)
                             : attributeRun<true, false>(p, count, format.SIZE, positions, normals, uvs);
    }
    return format.IS_NEW ? attributeRun<false, true>(p, count, format.SIZE, positions, normals, uvs)
                         : attributeRun<false, false>(p, count, format.SIZE, positions, normals, uvs);
}

// The newer packing uses the low three bytes and ignores the top one; the older one uses bits
// 0-10, 11-21 and 22-31. For example, 0x0080FF80 in the newer form has x = 0, y = 1, z = 0 and
// returns {0, 0, 1}.
std::array<double, 3> unpackNormal(std::uint32_t packed, bool isNew) {
    if (isNew) {
        double x = normal8(packed & 0xFF);
        double y = normal8((packed >> 8) & 0xFF);
        double z = normal8((packed >> 16) & 0xFF);
        return {x, z, y};
    }
    double x = normal11(packed & 0x7FF);
    double y = normal11((packed >> 11) & 0x7FF);
    double z = normal10((packed >> 22) & 0x3FF);
    return {x, z, y};
}

std::array<double, 3> unpackDirection(std::uint32_t packed, bool isNew, bool skinned) {
    std::array<double, 3> d = unpackNormal(packed, isNew);
    if (skinned) {
        d[1] = -d[1];
    }
    return d;
}

// Appends without clearing out, so existing records stay in front. A new layout needs a case here
// as well as a branch in decodeOne.
void decodeVertices(const std::byte* p, std::size_t count, const VertexFormat& format, std::vector<Vertex>& out) {
    std::size_t size = format.SIZE;
    switch (format.layout) {
        case VertexLayout::Plain:
            return format.IS_NEW ? decodeRun<VertexLayout::Plain, true>(p, count, size, out)
                                 : decodeRun<VertexLayout::Plain, false>(p, count, size, out);
        case VertexLayout::TangentBinormal:
            return format.IS_NEW ? decodeRun<VertexLayout::TangentBinormal, true>(p, count, size, out)
                                 : decodeRun<VertexLayout::TangentBinormal, false>(p, count, size, out);
        case VertexLayout::Skinned:
            return format.IS_NEW ? decodeRun<VertexLayout::Skinned, true>(p, count, size, out)
                                 : decodeRun<VertexLayout::Skinned, false>(p, count, size, out);
        case VertexLayout::SkinnedSet3:
            return format.IS_NEW ? decodeRun<VertexLayout::SkinnedSet3, true>(p, count, size, out)
                                 : decodeRun<VertexLayout::SkinnedSet3, false>(p, count, size, out);
    }
}

Vertex decodeVertex(const std::byte* p, const VertexFormat& format) {
    std::vector<Vertex> one;
    decodeVertices(p, 1, format, one);
    return one[0];
}

const VertexFormat* ModelDecoder::getVertType(std::string_view type, const std::optional<std::string>& subtype) {
    const auto& candidates = subtype ? NEW_VERTEX_FORMATS : OLD_VERTEX_FORMATS;
    std::string_view name = subtype ? std::string_view(*subtype) : type;
    for (const VertexFormat* format : candidates) {
        if (format->V_TYPE == name) {
            return format;
        }
    }
    return nullptr;
}

std::array<double, 3> ModelReader::readNormal(Cursor& cursor, bool isNew) {
    return unpackNormal(cursor.u32("normal"), isNew);
}

Vertex ModelReader::readVertice(Cursor& cursor, const VertexFormat& format) {
    // The cursor is asked for exactly SIZE bytes, which is what decodeVertex reads without
    // checking.
    return decodeVertex(cursor.bytes(format.SIZE, fmt::format("a '{}' vertex", format.V_TYPE)).data(), format);
}

ModelDecoder::VertexHeader ModelDecoder::readVertexHeader(Cursor& cursor) const {
    out("== VERTICES");
    VertexHeader header;
    header.type = detail::readNameField(cursor, true, "vertex type");
    header.count = cursor.u32("vertex count");
    if (header.type.find("BPVT") != std::string::npos) {
        header.subtype = detail::readNameField(cursor, true, "vertex subtype");
        header.count = cursor.u32("vertex count");
    }
    header.format = getVertType(header.type, header.subtype);
    if (header.format == nullptr) {
        cursor.failUnsupported(
            header.subtype ? fmt::format("unknown vertex format: type '{}' subtype '{}'", header.type, *header.subtype)
                           : fmt::format("unknown vertex format '{}'", header.type),
            cursor.offset());
    }
    out(fmt::format("type {} subtype {} count {} stride {}", header.type, header.subtype.value_or("none"), header.count,
                    header.format->SIZE));
    std::uint64_t need = static_cast<std::uint64_t>(header.count) * header.format->SIZE;
    if (need > cursor.remaining()) {
        std::size_t whole = cursor.remaining() / header.format->SIZE;
        cursor.failAt(fmt::format("truncated: {} vertices of '{}' ({} bytes each) need {} bytes, {} left", header.count,
                                  header.format->V_TYPE, header.format->SIZE, need, cursor.remaining()),
                      cursor.offset() + whole * header.format->SIZE);
    }
    header.vertices = cursor.bytes(static_cast<std::size_t>(need));
    return header;
}

std::vector<Vertex> ModelReader::readVertices(Cursor& cursor) const {
    VertexHeader header = readVertexHeader(cursor);
    std::vector<Vertex> vertices;
    // The header read has already matched count against the bytes present, so a corrupt count
    // fails there instead of causing a huge reservation here.
    vertices.reserve(header.count);
    decodeVertices(header.vertices.data(), header.count, *header.format, vertices);
    return vertices;
}

}  // namespace varn
