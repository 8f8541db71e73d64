// Compiled tree files (.ctree): four part blocks (stock, branches, leaves, billboard), each with its vertices, one
// index list per level of detail and two texture names, read into plain records. Safe for untrusted input: a count
// or value that the file cuts short fails with a varn::Error naming the part and the field, before any allocation.
// This is the byte path; the TreesReader class with its stream form sits in TreeForms.hpp.
#pragma once

#include "varn/core/ByteStream.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::trees {

inline constexpr const char* SINGLE_FORMAT = "normal";
inline constexpr const char* TRIPLE_FORMAT = "triple";

// A tree vertex; not the model vertex. Only leaves vertices carry width, height and vn.
struct Vertex {
    std::array<double, 3> position{};
    std::array<double, 3> normal{};
    std::array<double, 2> uv{};
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::int64_t> index;  // never set by the reader
    std::optional<std::int64_t> vn;

    // Compares every field but vn.
    bool operator==(const Vertex& other) const;
};

// "position: (x, y, z); normal: (x, y, z); uv: (u, v); width: w; height: h; index: i", reals with six decimals and
// "none" for an absent field.
std::string toString(const Vertex& vertex);

struct TreeObject {
    TreeObject() = default;
    TreeObject(std::string name, std::vector<Vertex> vertices, std::vector<std::vector<std::uint32_t>> indices,
               std::vector<std::string> textures, std::string indicesFormat);

    std::string name;
    std::vector<Vertex> vertices;
    std::vector<std::vector<std::uint32_t>> indices;  // one list per level of detail
    std::string indicesFormat;
    std::vector<std::string> textures;  // first and second texture name, raw bytes
    int lods = 0;
};

struct Tree {
    Tree() = default;
    explicit Tree(std::vector<TreeObject> objects) : objects(std::move(objects)) {}

    std::vector<TreeObject> objects;  // one per part that has vertices, in part order
};


// A little-endian value from exactly four bytes; any other length fails.
std::uint32_t unpint(std::string_view value);
float unpfloat(std::string_view value);

}  // namespace varn::trees

namespace varn {

using trees::Tree;
using trees::TreeObject;

// The tree of a whole compiled tree file's bytes in memory (its first 36 bytes are the header, never looked at);
// name is used in messages. end, when given, receives the offset after the last byte read.
Tree readTree(ByteView file, std::string_view name, std::size_t* end = nullptr);
// The tree of a compiled tree file; a file that cannot be opened fails with the platform's message.
Tree readTree(const std::filesystem::path& filename);

}  // namespace varn
