// The parts of a glTF output that are not geometry: the scene node tree in glTF's axes, and texture paths
// as URIs.
#pragma once

#include "varn/model/ModelRecords.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varn::gltf::detail {

// A node's transform as glTF's translation, rotation (a unit quaternion x, y, z, w) and scale, each absent when it
// changes nothing.
struct NodeTransform {
    std::optional<std::array<double, 3>> translation;
    std::optional<std::array<double, 4>> rotation;
    std::optional<std::array<double, 3>> scale;
    // Why the numbers were given up for the identity (a value past what a float holds, an axis of length zero);
    // empty when they were used.
    std::string replaced;
};

// A node's transform numbers (four rows of three, or of four, in the game's stored axes) in glTF's axes. TRS rather than a matrix, since every TRS is valid glTF: skewed axes are made perpendicular
// (the nearest rigid transform with scale), and numbers that have none (too few, not finite, beyond a float, a flat
// axis) give the identity and say why.
NodeTransform nodeTransform(const std::vector<double>& transform);

// The same numbers as a glTF column-major matrix, for placements that are written as matrices; nothing for the
// identity. Numbers that make no rigid transform with scale (too few, not finite, skewed or flat axes) give the
// nearest one that is.
std::optional<std::array<double, 16>> nodeMatrix(const std::vector<double>& transform);

// A relative path as a URI reference: bytes outside the unreserved and path characters percent-encoded.
std::string uriOf(std::string_view path);

// True when text holds a byte below 0x20 or the byte 0x7F.
bool hasControlCharacter(std::string_view text);

}  // namespace varn::gltf::detail
