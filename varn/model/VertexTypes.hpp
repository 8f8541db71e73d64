// The six vertex formats of a primitives file's vertex sections, as constant descriptors, and the decoding of one
// stored vertex into a Vertex record. Decoding here never checks bounds: callers make sure SIZE bytes are there.
#pragma once

#include "varn/model/ModelRecords.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace varn {

// How the bytes after the common first 24 of a vertex are laid out.
enum class VertexLayout { Plain, TangentBinormal, Skinned, SkinnedSet3 };

// The descriptor of a vertex format, passed around by reference to one of the constants below.
struct VertexFormat {
    std::string_view V_TYPE;
    std::uint32_t SIZE = 0;  // bytes per vertex
    bool IS_SKINNED = false;
    bool IS_NEW = false;  // 8-8-8 normals (and a "BPVT" header) rather than 11-11-10
    VertexLayout layout = VertexLayout::Plain;
};

struct vt_baseType {
    static constexpr std::uint32_t SIZE = 0;
    static constexpr bool IS_SKINNED = false;
    static constexpr bool IS_NEW = false;
    static constexpr std::string_view V_TYPE = "";
};

// The older formats: 11-11-10 normals, named by the section's own type.
struct vt_XYZNUV : vt_baseType {
    static constexpr std::uint32_t SIZE = 24;
    static constexpr std::string_view V_TYPE = "xyznuv";
    static constexpr VertexFormat format{V_TYPE, SIZE, false, false, VertexLayout::Plain};
};
struct vt_XYZNUVTB : vt_baseType {
    static constexpr std::uint32_t SIZE = 32;
    static constexpr std::string_view V_TYPE = "xyznuvtb";
    static constexpr VertexFormat format{V_TYPE, SIZE, false, false, VertexLayout::TangentBinormal};
};
struct vt_XYZNUVIIIWWTB : vt_baseType {
    static constexpr std::uint32_t SIZE = 37;
    static constexpr bool IS_SKINNED = true;
    static constexpr std::string_view V_TYPE = "xyznuviiiwwtb";
    static constexpr VertexFormat format{V_TYPE, SIZE, true, false, VertexLayout::Skinned};
};

// The newer formats: 8-8-8 normals, named by the subtype that follows a "BPVT" type.
struct vt_SET3_XYZNUVPC : vt_baseType {
    static constexpr std::uint32_t SIZE = 24;
    static constexpr bool IS_NEW = true;
    static constexpr std::string_view V_TYPE = "set3/xyznuvpc";
    static constexpr VertexFormat format{V_TYPE, SIZE, false, true, VertexLayout::Plain};
};
struct vt_SET3_XYZNUVTBPC : vt_baseType {
    static constexpr std::uint32_t SIZE = 32;
    static constexpr bool IS_NEW = true;
    static constexpr std::string_view V_TYPE = "set3/xyznuvtbpc";
    static constexpr VertexFormat format{V_TYPE, SIZE, false, true, VertexLayout::TangentBinormal};
};
struct vt_SET3_XYZNUVIIIWWTBPC : vt_baseType {
    static constexpr std::uint32_t SIZE = 40;
    static constexpr bool IS_SKINNED = true;
    static constexpr bool IS_NEW = true;
    static constexpr std::string_view V_TYPE = "set3/xyznuviiiwwtbpc";
    static constexpr VertexFormat format{V_TYPE, SIZE, true, true, VertexLayout::SkinnedSet3};
};

inline constexpr std::array<const VertexFormat*, 3> OLD_VERTEX_FORMATS{&vt_XYZNUV::format, &vt_XYZNUVTB::format,
                                                                       &vt_XYZNUVIIIWWTB::format};
inline constexpr std::array<const VertexFormat*, 3> NEW_VERTEX_FORMATS{
    &vt_SET3_XYZNUVPC::format, &vt_SET3_XYZNUVTBPC::format, &vt_SET3_XYZNUVIIIWWTBPC::format};

// A packed normal as three components in the order (x, z, y). isNew: 8-8-8 packing, else 11-11-10.
std::array<double, 3> unpackNormal(std::uint32_t packed, bool isNew);

// A packed normal, tangent or binormal in the records' axes. Skinned sets store their third axis mirrored, which
// the position undoes by negating it; their directions take the same negation (a zero becomes -0), so that
// normals point out of the surface the triangles face.
std::array<double, 3> unpackDirection(std::uint32_t packed, bool isNew, bool skinned);

// Directions in the records' axes (x, y, z back to back) packed as the vertex format named packs its normals,
// tangents and binormals: the inverse of unpackDirection. An Error naming the six formats for any other name.
std::vector<std::uint32_t> packDirections(std::span<const double> xyz, std::string_view format);

// Decodes the vertex stored at p (format.SIZE bytes, unchecked).
Vertex decodeVertex(const std::byte* p, const VertexFormat& format);

// Decodes count vertices stored back to back from p (count * SIZE bytes, unchecked) and appends them to out.
void decodeVertices(const std::byte* p, std::size_t count, const VertexFormat& format, std::vector<Vertex>& out);

// Decodes only the position, normal and uv of count vertices from p (unchecked), with the values decodeVertices
// gives them, into arrays of 3, 3 and 2 reals per vertex.
void decodeAttributes(const std::byte* p, std::size_t count, const VertexFormat& format, double* positions,
                      double* normals, double* uvs);

}  // namespace varn
