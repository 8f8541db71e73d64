// The parts of a glTF output that are not geometry: the scene node tree in the vertices' axes, and texture paths
// as URIs.
#pragma once

#include "varn/model/ModelRecords.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varn::gltf::detail {

// A node's transform numbers (four rows of three, or of four) as a glTF column-major matrix in the axes of the
// vertices, whose second and third axes are exchanged; nothing for the identity. Numbers that make no rigid
// transform with scale (too few, not finite, skewed or flat axes) give the nearest one that is.
std::optional<std::array<double, 16>> nodeMatrix(const std::vector<double>& transform);

// A relative path as a URI reference: bytes outside the unreserved and path characters percent-encoded.
std::string uriOf(std::string_view path);

// True when text holds a byte below 0x20 or the byte 0x7F.
bool hasControlCharacter(std::string_view text);

}  // namespace varn::gltf::detail
