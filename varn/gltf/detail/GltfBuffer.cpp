#include "varn/gltf/detail/GltfBuffer.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/detail/Pieces.hpp"
#include "varn/model/VertexTypes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

namespace varn::gltf::detail {

namespace {

using Vec3 = std::array<double, 3>;

constexpr std::size_t padded(std::size_t bytes) {
    return (bytes + 3) & ~std::size_t(3);
}

std::size_t elementBytes(Attribute attribute) {
    switch (attribute) {
        case Attribute::Position:
        case Attribute::Normal:
            return 12;
        case Attribute::Tangent:
        case Attribute::Weights:
            return 16;
        case Attribute::Uv:
        case Attribute::Uv2:
            return 8;
        case Attribute::Colour:
        case Attribute::Joints:
            return 4;
    }
    return 0;
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The unit vector along v, or nothing when v has no direction (zero, not finite).
std::optional<Vec3> unit(const Vec3& v) {
    double length = std::sqrt(dot(v, v));
    if (!std::isfinite(length) || length < 1e-12) {
        return std::nullopt;
    }
    return Vec3{v[0] / length, v[1] / length, v[2] / length};
}

// Vertices decoded from a view at a time: few enough to stay in the cache.
constexpr std::size_t BATCH = 256;

// A view's group of at most this many vertices is decoded once for all its runs, into memory each thread keeps
// (about 2 MB); a larger one a few vertices at a time for each run.
constexpr std::size_t WHOLE_GROUP = 8192;

// Calls each(i, vertex) for vertices [first, last) of the group in order: from its records, from decoded (a view's
// vertices decoded whole) or decoded from its view a few at a time into memory each thread keeps. each may return
// false to stop early.
template <typename Each>
void forVertices(const GroupGeometry& geometry, std::span<const Vertex> decoded, std::size_t first,
                 std::size_t last, Each&& each) {
    auto call = [&each](std::size_t i, const Vertex& v) {
        if constexpr (std::is_same_v<decltype(each(i, v)), bool>) {
            return each(i, v);
        } else {
            each(i, v);
            return true;
        }
    };
    if (geometry.group != nullptr || !decoded.empty()) {
        std::span<const Vertex> vertices = geometry.group != nullptr ? geometry.group->vertices : decoded;
        for (std::size_t i = first; i < last; ++i) {
            if (!call(i, vertices[i])) {
                return;
            }
        }
        return;
    }
    thread_local std::vector<Vertex> batch;
    for (std::size_t start = first; start < last; start += BATCH) {
        std::size_t count = std::min(BATCH, last - start);
        batch.clear();
        geometry.view->vertices.appendTo(batch, start, count);
        for (std::size_t k = 0; k < count; ++k) {
            if (!call(start + k, batch[k])) {
                return;
            }
        }
    }
}

// Calls f with the group's index list: its records' or its view's, both indexed from 0 by [].
template <typename F>
decltype(auto) withIndices(const GroupGeometry& geometry, F&& f) {
    if (geometry.group != nullptr) {
        return f(geometry.group->indices);
    }
    return f(geometry.view->indices);
}

bool isStep(double value, double steps) {
    double scaled = value * steps;
    return scaled == std::round(scaled) && std::round(scaled) / steps == value;
}

// The records keep tangent and binormal packed, and the packing is the format's normal packing. The unpacked
// normal tells the packing apart: 8-8-8 components are multiples of 1/127, 11-11-10 ones of 1/1023 and 1/511,
// and the two meet only at 0 and ±1. The second index triple is only in an 8-8-8 format.
bool usesNewPacking(const GroupGeometry& geometry) {
    bool found = false;
    forVertices(geometry, {}, 0, geometry.vertexCount, [&found](std::size_t, const Vertex& vertex) {
        if (vertex.index2) {
            found = true;
            return false;
        }
        if (!vertex.normal) {
            return true;
        }
        const Vec3& n = *vertex.normal;
        bool decisive = false;
        bool fitsNew = true;
        for (double c : n) {
            decisive = decisive || (c != 0 && std::fabs(c) != 1 && c > -1);
            fitsNew = fitsNew && isStep(c, 127.0);
        }
        found = decisive && fitsNew;
        return !decisive;
    });
    return found;
}

std::array<float, 3> toFloats(const Vec3& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

bool finite(std::span<const float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// Normals take the inverse of the scale (the inverse transpose of a diagonal matrix), so they stay
// perpendicular to the scaled surface; an axis scaled by 0 contributes nothing.
Vec3 normalFactors(const std::array<double, 3>& scale) {
    Vec3 out{};
    for (std::size_t k = 0; k < 3; ++k) {
        out[k] = scale[k] != 0 ? 1.0 / scale[k] : 0.0;
    }
    return out;
}

Vec3 times(const Vec3& v, const Vec3& f) {
    return {v[0] * f[0], v[1] * f[1], v[2] * f[2]};
}

// A zero or not finite normal points up (the records' +Z, glTF's +Y), the one direction every viewer lights
// sensibly.
Vec3 unitNormal(const Vec3& normal, const Vec3& factors) {
    return unit(times(normal, factors)).value_or(Vec3{0.0, 0.0, 1.0});
}

// xyz: the tangent, unit length; w: +1 when the binormal lies on the side of normal × tangent, else -1.
// Worked out in the records' axes, then mapped to the output's.
std::array<float, 4> tangentOf(const Vertex& vertex, const GroupGeometry& geometry, const Vec3& normal,
                               const GeometryOptions& options) {
    Vec3 t = times(unpackDirection(*vertex.tangent, geometry.newPacking, geometry.skinned), options.scale);
    Vec3 b = times(unpackDirection(*vertex.binormal, geometry.newPacking, geometry.skinned), options.scale);
    std::optional<Vec3> direction = unit(t);
    if (!direction) {
        // Any direction across the normal: the axis least along it, made perpendicular.
        Vec3 axis = std::fabs(normal[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 0.0, 1.0};
        direction = unit(cross(cross(normal, axis), normal)).value_or(Vec3{1.0, 0.0, 0.0});
    }
    double w = dot(cross(normal, *direction), b) < 0 ? -1.0 : 1.0;
    std::array<double, 4> mapped = options.axes.tangent({(*direction)[0], (*direction)[1], (*direction)[2], w});
    return {static_cast<float>(mapped[0]), static_cast<float>(mapped[1]), static_cast<float>(mapped[2]),
            static_cast<float>(mapped[3])};
}

bool keep(std::int64_t a, std::int64_t b, std::int64_t c, std::size_t count, bool clean) {
    if (!clean) {
        return true;
    }
    auto inside = [count](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < count; };
    return inside(a) && inside(b) && inside(c) && a != b && b != c && a != c;
}

template <typename Output, typename T>
void putValue(Output& out, const T& value) {
    static_assert(std::endian::native == std::endian::little, "glTF buffers are little-endian");
    char* p = out.claim(sizeof(T));
    std::memcpy(p, &value, sizeof(T));
    out.advance(p + sizeof(T));
}

void pad(ChunkedSink& sink, std::size_t bytes) {
    static constexpr char zeros[4] = {0, 0, 0, 0};
    sink.put(std::string_view(zeros, padded(bytes) - bytes));
}

}  // namespace

Influences influences(const std::array<std::uint8_t, 3>& bones, const std::array<double, 3>& weights,
                      std::span<const std::uint8_t> jointOf) {
    Influences out;
    std::array<double, 4> sums{};
    std::size_t n = 0;
    double total = 0;
    auto joint = [&](std::uint8_t bone) { return jointOf.empty() ? bone : jointOf[bone]; };
    for (std::size_t k = 0; k < 3; ++k) {
        double w = weights[k];
        if (!(w > 0) || !std::isfinite(w)) {
            continue;
        }
        std::uint8_t j = joint(bones[k]);
        std::size_t at = 0;
        while (at < n && out.joints[at] != j) {
            ++at;
        }
        if (at == n) {
            out.joints[n++] = j;
        }
        sums[at] += w;
        total += w;
    }
    if (n == 0) {
        out.joints[0] = joint(bones[0]);
        out.weights[0] = 1.0f;
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        out.weights[i] = static_cast<float>(sums[i] / total);
    }
    return out;
}

bool GroupGeometry::has(Attribute attribute) const {
    for (const Run& run : runs) {
        if (run.attribute == attribute) {
            return true;
        }
    }
    return false;
}

void ChunkedSink::putSlow(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == size_) {
            flush();
        }
        std::size_t take = std::min(bytes.size(), size_ - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), take);
        used_ += take;
        bytes.remove_prefix(take);
    }
}

void ChunkedSink::flush() {
    if (used_ > 0) {
        out_(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }
}

namespace {

// Plans the group of out (its records or its view, with vertexCount vertices): see planGroup.
void planVertices(GroupGeometry& out, const GeometryOptions& options, std::size_t& offset) {
    if (out.vertexCount >= std::numeric_limits<std::uint32_t>::max()) {
        throw Error(ErrorKind::invalid,
                    fmt::format("{}: {} vertices are more than a glTF index can count", out.name, out.vertexCount));
    }

    // The group's format is what its first vertex carries; every other vertex must carry the same.
    std::vector<Attribute> attributes;
    forVertices(out, {}, 0, std::min<std::size_t>(out.vertexCount, 1), [&](std::size_t, const Vertex& first) {
        attributes.push_back(Attribute::Position);
        if (options.normals && first.normal) {
            attributes.push_back(Attribute::Normal);
            if (first.tangent && first.binormal) {
                attributes.push_back(Attribute::Tangent);
            }
        }
        if (options.uv && first.uv) {
            attributes.push_back(Attribute::Uv);
            if (first.uv2) {
                attributes.push_back(Attribute::Uv2);
            }
        }
        if (first.colour) {
            attributes.push_back(Attribute::Colour);
        }
        if (first.index && first.weight) {
            attributes.push_back(Attribute::Joints);
            attributes.push_back(Attribute::Weights);
        }
    });
    auto hasAttribute = [&](Attribute a) {
        return std::find(attributes.begin(), attributes.end(), a) != attributes.end();
    };
    const bool tangent = hasAttribute(Attribute::Tangent);
    const bool normal = hasAttribute(Attribute::Normal);
    const bool uv = hasAttribute(Attribute::Uv);
    const bool uv2 = hasAttribute(Attribute::Uv2);
    const bool colour = hasAttribute(Attribute::Colour);
    const bool skin = hasAttribute(Attribute::Joints);

    out.min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    out.max = {-out.min[0], -out.min[1], -out.min[2]};
    forVertices(out, {}, 0, out.vertexCount, [&](std::size_t i, const Vertex& v) {
        const char* missing = !v.position              ? "position"
                              : normal && !v.normal    ? "normal"
                              : tangent && !v.tangent  ? "tangent"
                              : tangent && !v.binormal ? "binormal"
                              : uv && !v.uv            ? "uv"
                              : uv2 && !v.uv2          ? "uv2"
                              : colour && !v.colour    ? "colour"
                              : skin && !v.index       ? "index"
                              : skin && !v.weight      ? "weight"
                                                       : nullptr;
        if (missing != nullptr) {
            throw Error(ErrorKind::invalid, fmt::format("{}: vertex {} has no {}", out.name, i, missing));
        }
        auto position = toFloats(options.axes(times(*v.position, options.scale)));
        if (!finite(position)) {
            throw Error(ErrorKind::invalid,
                        fmt::format("{}: vertex {} has a position that is not a finite float", out.name, i));
        }
        for (std::size_t k = 0; k < 3; ++k) {
            out.min[k] = std::min(out.min[k], position[k]);
            out.max[k] = std::max(out.max[k], position[k]);
        }
        if (skin) {
            for (std::uint8_t bone : influences(*v.index, *v.weight, {}).joints) {
                out.maxBone = std::max<int>(out.maxBone, bone);
            }
        }
        if (uv) {
            std::array<float, 4> coordinates{static_cast<float>((*v.uv)[0]), static_cast<float>(1.0 - (*v.uv)[1]),
                                             uv2 ? static_cast<float>((*v.uv2)[0]) : 0.0f,
                                             uv2 ? static_cast<float>((*v.uv2)[1]) : 0.0f};
            if (!finite(coordinates)) {
                throw Error(
                    ErrorKind::invalid,
                    fmt::format("{}: vertex {} has a texture coordinate that is not a finite float", out.name, i));
            }
        }
    });

    // Only whole triangles are written; indices left over at the end are dropped.
    withIndices(out, [&](const auto& indices) {
        std::size_t whole = indices.size() - indices.size() % 3;
        for (std::size_t i = 0; i < whole; i += 3) {
            std::int64_t a = indices[i];
            std::int64_t b = indices[i + 1];
            std::int64_t c = indices[i + 2];
            if (!options.cleanFaces) {
                for (std::size_t k = 0; k < 3; ++k) {
                    std::int64_t index = indices[i + k];
                    if (index < 0 || static_cast<std::uint64_t>(index) >= out.vertexCount) {
                        throw Error(ErrorKind::invalid,
                                    fmt::format("{}: index {} ({}) is outside the group's {} vertices", out.name, i + k,
                                                index, out.vertexCount));
                    }
                }
            }
            out.triangleCount += keep(a, b, c, out.vertexCount, options.cleanFaces);
        }
    });
    if (!out.hasMesh()) {
        return;
    }

    // A view knows its format; records only show it.
    const VertexFormat* format = out.view != nullptr ? out.view->vertices.format() : nullptr;
    out.newPacking = tangent && (format != nullptr ? format->IS_NEW : usesNewPacking(out));
    out.skinned = format != nullptr ? format->IS_SKINNED : skin;
    // 0xFFFF is the restart value of 16-bit indices and may not appear as an index.
    out.wideIndices = out.vertexCount > 0xFFFF;
    for (Attribute attribute : attributes) {
        std::size_t bytes = elementBytes(attribute) * out.vertexCount;
        out.runs.push_back({attribute, offset, bytes});
        offset += padded(bytes);
    }
    out.indexOffset = offset;
    out.indexBytes = out.triangleCount * 3 * (out.wideIndices ? 4 : 2);
    offset += padded(out.indexBytes);
}

}  // namespace

GroupGeometry planGroup(const PrimitiveGroup& group, std::string name, const GeometryOptions& options,
                        std::size_t& offset) {
    GroupGeometry out;
    out.group = &group;
    out.name = std::move(name);
    out.vertexCount = group.vertices.size();
    planVertices(out, options, offset);
    return out;
}

GroupGeometry planGroup(const GroupView& group, std::string name, const GeometryOptions& options,
                        std::size_t& offset) {
    GroupGeometry out;
    out.view = &group;
    out.name = std::move(name);
    out.vertexCount = group.vertices.size();
    planVertices(out, options, offset);
    return out;
}

void writeGroups(std::span<const GroupGeometry> groups, const GeometryOptions& options, const Sink& out) {
    std::size_t bytes = 0;
    for (const GroupGeometry& geometry : groups) {
        if (geometry.hasMesh()) {
            bytes = geometry.indexOffset + padded(geometry.indexBytes);  // groups lie in buffer order
        }
    }
    ChunkedSink sink(out, std::min(bytes, std::size_t(1) << 20));
    for (const GroupGeometry& geometry : groups) {
        writeGroup(geometry, options, sink);
    }
    sink.flush();
}

namespace {

template <typename Output>
void writeRunOf(Output& out, const GroupGeometry& geometry, std::span<const Vertex> decoded, const Run& run,
                const GeometryOptions& options, std::size_t first, std::size_t last) {
    const Vec3 normalScale = normalFactors(options.scale);
    forVertices(geometry, decoded, first, last, [&](std::size_t, const Vertex& v) {
        switch (run.attribute) {
            case Attribute::Position:
                putValue(out, toFloats(options.axes(times(*v.position, options.scale))));
                break;
            case Attribute::Normal:
                putValue(out, toFloats(options.axes(unitNormal(*v.normal, normalScale))));
                break;
            case Attribute::Tangent:
                putValue(out, tangentOf(v, geometry, unitNormal(*v.normal, normalScale), options));
                break;
            case Attribute::Uv:
                // The record holds 1 - v for a bottom-left origin; glTF's origin is the top-left corner,
                // the stored one.
                putValue(out,
                         std::array<float, 2>{static_cast<float>((*v.uv)[0]), static_cast<float>(1.0 - (*v.uv)[1])});
                break;
            case Attribute::Uv2:
                // Kept as stored, so already in glTF's orientation.
                putValue(out, std::array<float, 2>{static_cast<float>((*v.uv2)[0]), static_cast<float>((*v.uv2)[1])});
                break;
            case Attribute::Colour: {
                // Stored as the engine's 32-bit colour, B G R A in memory.
                const auto& c = *v.colour;
                putValue(out, std::array<std::uint8_t, 4>{c[2], c[1], c[0], c[3]});
                break;
            }
            case Attribute::Joints: {
                const auto& j = *v.index;
                if (!geometry.joints.empty()) {
                    putValue(out, influences(j, *v.weight, geometry.joints).joints);
                } else {
                    putValue(out, std::array<std::uint8_t, 4>{j[0], j[1], j[2], 0});
                }
                break;
            }
            case Attribute::Weights: {
                const auto& w = *v.weight;
                if (!geometry.joints.empty()) {
                    putValue(out, influences(*v.index, w, geometry.joints).weights);
                } else {
                    putValue(out, std::array<float, 4>{static_cast<float>(w[0]), static_cast<float>(w[1]),
                                                       static_cast<float>(w[2]), 0.0f});
                }
                break;
            }
        }
    });
}

// Triangles [first, last) of the group's whole triangles, the kept ones, as indices of the group's width.
template <typename Output>
void writeIndicesOf(Output& out, const GroupGeometry& geometry, const GeometryOptions& options, std::size_t first,
                    std::size_t last) {
    // A mirroring scale or axis map turns the surface inside out; reversing each triangle keeps its front face
    // outside.
    const bool mirrored = (options.scale[0] * options.scale[1] * options.scale[2] < 0) != options.axes.mirrors();
    withIndices(geometry, [&](const auto& indices) {
    for (std::size_t t = first; t < last; ++t) {
        std::int64_t a = indices[3 * t];
        std::int64_t b = indices[3 * t + 1];
        std::int64_t c = indices[3 * t + 2];
        if (!keep(a, b, c, geometry.vertexCount, options.cleanFaces)) {
            continue;
        }
        if (mirrored) {
            std::swap(b, c);
        }
        if (geometry.wideIndices) {
            putValue(out, std::array<std::uint32_t, 3>{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                                       static_cast<std::uint32_t>(c)});
        } else {
            putValue(out, std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                                                       static_cast<std::uint16_t>(c)});
        }
    }
    });
}

}  // namespace

// A large group's runs are made on several threads, in pieces that go out in order.
void writeGroup(const GroupGeometry& geometry, const GeometryOptions& options, ChunkedSink& sink) {
    if (!geometry.hasMesh()) {
        return;
    }
    std::span<const Vertex> decoded;
    if (geometry.view != nullptr && geometry.vertexCount <= WHOLE_GROUP) {
        thread_local std::vector<Vertex> whole;
        whole.clear();
        geometry.view->vertices.appendTo(whole, 0, geometry.vertexCount);
        decoded = whole;
    }
    auto emit = [&sink](std::string_view piece) { sink.put(piece); };
    for (const Run& run : geometry.runs) {
        varn::detail::formatInPieces(
            sink, geometry.vertexCount,
            [&](auto& out, std::size_t first, std::size_t last) {
                writeRunOf(out, geometry, decoded, run, options, first, last);
            },
            emit);
        pad(sink, run.bytes);
    }
    varn::detail::formatInPieces(
        sink, withIndices(geometry, [](const auto& indices) { return indices.size(); }) / 3,
        [&](auto& out, std::size_t first, std::size_t last) { writeIndicesOf(out, geometry, options, first, last); },
        emit);
    pad(sink, geometry.indexBytes);
}

}  // namespace varn::gltf::detail
