// A model whose vertices and indices stay where the primitives file holds them: the same render sets, groups,
// materials and scene nodes as a Primitive, but each group's vertices and indices are views into the file's bytes,
// decoded when they are read. The converters write from it without making a Vertex record per vertex;
// toPrimitive() gives the records with the same values. A view never owns the primitives bytes: they must outlive
// it. Everything in it was checked when it was read, so reading from it cannot fail.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/VertexTypes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

// Stored vertices of one format, with the render set's stream entries for the same vertices (colours: 4 bytes
// each, uv2: two f32 each; empty when the set has none).
class VertexRun {
public:
    VertexRun() = default;
    VertexRun(const VertexFormat& format, ByteView vertices, ByteView colours, ByteView uv2)
        : format_(&format), vertices_(vertices), colours_(colours), uv2_(uv2) {}

    std::size_t size() const { return format_ == nullptr ? 0 : vertices_.size() / format_->SIZE; }
    bool empty() const { return size() == 0; }
    // The stored format; null for a run without vertices.
    const VertexFormat* format() const { return format_; }
    // The stored vertices, and the stream entries of the same vertices (empty when the set has none).
    ByteView bytes() const { return vertices_; }
    ByteView colours() const { return colours_; }
    ByteView uv2() const { return uv2_; }

    // Vertex i as the record the reader makes.
    Vertex operator[](std::size_t i) const;
    // Every vertex as records, appended to out.
    void appendTo(std::vector<Vertex>& out) const;
    // Vertices [first, first + count) as records, appended to out.
    void appendTo(std::vector<Vertex>& out, std::size_t first, std::size_t count) const;
    // Positions, normals and texture coordinates of count vertices from first, into arrays of 3, 3 and 2 reals per
    // vertex: what the writers need, without the rest of the record.
    void decode(std::size_t first, std::size_t count, double* positions, double* normals, double* uvs) const;

private:
    // The colour and second texture coordinates of vertex i, from the stream section when there is one.
    void attachStreams(Vertex& v, std::size_t i) const;

    const VertexFormat* format_ = nullptr;
    ByteView vertices_;
    ByteView colours_;
    ByteView uv2_;
};

// A group's indices: a range of the render set's index list (every stored triangle's order reversed), each made
// relative to the group's first vertex.
class IndexRun {
public:
    IndexRun() = default;
    // stored: the set's stored indices (whole triangles, width bytes each); first and count: the range in the list.
    IndexRun(ByteView stored, std::size_t width, std::size_t first, std::size_t count, std::int64_t base)
        : stored_(stored), width_(width), first_(first), count_(count), base_(base) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::int64_t operator[](std::size_t k) const {
        std::size_t j = first_ + k;
        // The list reverses each stored triangle: entry j is stored entry 3 * (j / 3) + 2 - j % 3.
        std::size_t s = j - j % 3 + 2 - j % 3;
        const std::byte* p = stored_.data() + s * width_;
        std::uint32_t value = width_ == 4 ? std::uint32_t(std::to_integer<std::uint8_t>(p[0])) |
                                                std::uint32_t(std::to_integer<std::uint8_t>(p[1])) << 8 |
                                                std::uint32_t(std::to_integer<std::uint8_t>(p[2])) << 16 |
                                                std::uint32_t(std::to_integer<std::uint8_t>(p[3])) << 24
                                          : std::uint32_t(std::to_integer<std::uint8_t>(p[0])) |
                                                std::uint32_t(std::to_integer<std::uint8_t>(p[1])) << 8;
        return static_cast<std::int64_t>(value) - base_;
    }
    // Entries 3t, 3t + 1 and 3t + 2: one triangle, without the per-entry arithmetic of operator[] when the range
    // starts on a stored triangle.
    std::array<std::int64_t, 3> triangle(std::size_t t) const {
        std::size_t j = first_ + 3 * t;
        if (j % 3 != 0) {
            return {(*this)[3 * t], (*this)[3 * t + 1], (*this)[3 * t + 2]};
        }
        const std::byte* p = stored_.data() + j * width_;
        if (width_ == 4) {
            return {stored32(p + 8) - base_, stored32(p + 4) - base_, stored32(p) - base_};
        }
        return {stored16(p + 4) - base_, stored16(p + 2) - base_, stored16(p) - base_};
    }
    void appendTo(std::vector<std::int64_t>& out) const;
    // What is taken from each stored index to make it relative to the group's first vertex.
    std::int64_t base() const { return base_; }

private:
    static std::int64_t stored16(const std::byte* p) {
        std::uint16_t value;
        std::memcpy(&value, p, 2);
        return value;
    }
    static std::int64_t stored32(const std::byte* p) {
        std::uint32_t value;
        std::memcpy(&value, p, 4);
        return value;
    }

    ByteView stored_;
    std::size_t width_ = 2;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::int64_t base_ = 0;
};

struct GroupView {
    std::optional<std::vector<double>> origin;
    Material material;
    VertexRun vertices;
    IndexRun indices;

    PrimitiveGroup toGroup() const;
};

struct RenderSetView {
    std::vector<std::optional<std::string>> nodes;
    std::vector<GroupView> groups;
    std::string vertexFormat{};
    std::vector<std::string> streams{};
    std::optional<bool> treatAsWorldSpaceObject{};
};

struct ModelView {
    std::vector<RenderSetView> renderSets;
    OrderedMap<std::string, SceneNode> nodes;
    std::array<std::vector<double>, 2> boundingBox;
    // Index lists made after the read (by cleanFaces or an import), which the groups' IndexRuns point into; shared
    // by copies.
    std::vector<std::shared_ptr<const Bytes>> madeIndices;
    // Vertices and stream entries an import packed, which the groups' VertexRuns point into; shared by copies.
    std::vector<std::shared_ptr<const Bytes>> madeVertices;

    // The records, with the values the reader's read gives.
    Primitive toPrimitive() const;
};

ModelCounts countModel(const ModelView& model);

}  // namespace varn
