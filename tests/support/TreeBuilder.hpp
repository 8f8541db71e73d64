// Writes compiled tree files for tests, fuzz seeds and benchmarks. The bytes a reader must skip (the header and the
// unread parts of each vertex record) are filled with a pattern, so reading at a wrong offset shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varn::test {

enum class TreePart { Stock = 0, Branches = 1, Leaves = 2, Billboard = 3 };

// The values a vertex record stores; uv as stored (the reader negates the second), width/height/vn only in leaves.
struct TreeVertexData {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 2> uv{};
    float width = 0;
    float height = 0;
    float vn = 0;
};

struct TreePartData {
    std::vector<TreeVertexData> vertices;
    std::vector<std::vector<std::uint32_t>> lods;
    std::string firstTexture;
    std::string secondTexture;
};

struct TreeFileData {
    std::string header = std::string(36, '\xA5');
    std::array<TreePartData, 4> parts;  // stock, branches, leaves, billboard
    std::string trailer;                // bytes after the last part block
};

std::size_t treeRecordSize(TreePart part);
// One vertex record of the part, as stored.
std::string treeRecord(TreePart part, const TreeVertexData& vertex);
std::string buildTree(const TreeFileData& tree);

// A small tree with vertices, LODs and texture names in every part.
TreeFileData sampleTree();
// The sample oak: a trunk of four sides and a crown of upright leaf cards, stored as the game stores trees (the
// second axis up, the third forward).
TreeFileData oakTree();
// A tree whose file is about `bytes` long, most of it in leaves and stock vertices and their index lists.
TreeFileData largeTree(std::size_t bytes);

}  // namespace varn::test
