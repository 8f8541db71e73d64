#include "tests/support/TreeBuilder.hpp"

#include "tests/support/LittleEndian.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace varn::test {

namespace {

constexpr char FILLER = '\x3F';  // four of them read as the float 0.747...

// No padding or terminator goes between the fields, so a name that needs a closing NUL must carry
// it in its string, where it counts towards the written length.
void putBlock(std::string& out, TreePart part, const TreePartData& data) {
    putU32(out, static_cast<std::uint32_t>(data.vertices.size()));
    for (const TreeVertexData& v : data.vertices) {
        out += treeRecord(part, v);
    }
    putU32(out, static_cast<std::uint32_t>(data.lods.size()));
    for (const std::vector<std::uint32_t>& lod : data.lods) {
        putU32(out, static_cast<std::uint32_t>(lod.size()));
        for (std::uint32_t index : lod) {
            putU32(out, index);
        }
    }
    for (const std::string* name : {&data.firstTexture, &data.secondTexture}) {
        putU32(out, static_cast<std::uint32_t>(name->size()));
        out += *name;
    }
}

using V3 = std::array<float, 3>;

// A quad given in glTF's axes (y up, the front toward +z): corner o, edges right and up (right x up faces out),
// appended as the game stores it: left-handed with the stored first axis mirrored, v from the top, and each
// triangle in the order the reader reverses.
void addCard(TreePartData& part, V3 o, V3 right, V3 up, bool leaf) {
    V3 n{right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2], right[0] * up[1] - right[1] * up[0]};
    float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    auto first = static_cast<std::uint32_t>(part.vertices.size());
    for (auto [a, b] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 0.0f}, std::pair{1.0f, 1.0f}, std::pair{0.0f, 1.0f}}) {
        V3 p{o[0] + a * right[0] + b * up[0], o[1] + a * right[1] + b * up[1], o[2] + a * right[2] + b * up[2]};
        TreeVertexData v;
        v.position = {-p[0], p[1], p[2]};
        v.normal = {-n[0] / length, n[1] / length, n[2] / length};
        v.uv = {a, -(1.0f - b)};  // the reader negates the stored v
        if (leaf) {
            v.width = std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]);
            v.height = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
        }
        part.vertices.push_back(v);
    }
    if (part.lods.empty()) {
        part.lods.emplace_back();
    }
    part.lods[0].insert(part.lods[0].end(), {first + 2, first + 1, first, first + 3, first + 2, first});
}

}  // namespace

TreeFileData oakTree() {
    TreeFileData tree;
    // The trunk: four sides of a square post 3 high.
    TreePartData& stock = tree.parts[0];
    const float r = 0.15f;
    const float h = 3.0f;
    addCard(stock, {-r, 0, r}, {2 * r, 0, 0}, {0, h, 0}, false);
    addCard(stock, {r, 0, r}, {0, 0, -2 * r}, {0, h, 0}, false);
    addCard(stock, {r, 0, -r}, {-2 * r, 0, 0}, {0, h, 0}, false);
    addCard(stock, {-r, 0, -r}, {0, 0, 2 * r}, {0, h, 0}, false);
    stock.firstTexture = "trees/oak_bark.dds";
    stock.secondTexture = "trees/oak_bark_n.dds";
    // The crown: three upright cards through the trunk, each both ways, 3 wide and 2.5 high from 2 up.
    TreePartData& leaves = tree.parts[2];
    for (int k = 0; k < 3; ++k) {
        float angle = static_cast<float>(k) * 3.14159265f / 3.0f;
        V3 across{1.5f * std::cos(angle), 0, -1.5f * std::sin(angle)};
        V3 start{-across[0], 2.0f, -across[2]};
        addCard(leaves, start, {2 * across[0], 0, 2 * across[2]}, {0, 2.5f, 0}, true);
        V3 back{across[0], 2.0f, across[2]};
        addCard(leaves, back, {-2 * across[0], 0, -2 * across[2]}, {0, 2.5f, 0}, true);
    }
    leaves.firstTexture = "trees/oak_leaves.dds";
    leaves.secondTexture = "trees/oak_leaves_n.dds";
    return tree;
}

std::size_t treeRecordSize(TreePart part) {
    switch (part) {
        case TreePart::Leaves:
            return 88;
        case TreePart::Billboard:
            return 68;
        default:
            return 52;
    }
}

std::string treeRecord(TreePart part, const TreeVertexData& v) {
    // Whatever is not overwritten below stays filler: in a leaf record that is bytes 32 to 47, 56
    // to 59 and 64 to 87.
    std::string record(treeRecordSize(part), FILLER);
    for (std::size_t i = 0; i < 3; ++i) {
        putF32At(record, 4 * i, v.position[i]);
        putF32At(record, 12 + 4 * i, v.normal[i]);
    }
    std::size_t uv = part == TreePart::Billboard ? 36 : 24;
    putF32At(record, uv, v.uv[0]);
    putF32At(record, uv + 4, v.uv[1]);
    if (part == TreePart::Leaves) {
        putF32At(record, 48, v.width);
        putF32At(record, 52, v.height);
        putF32At(record, 60, v.vn);
    }
    return record;
}

std::string buildTree(const TreeFileData& tree) {
    std::string out = tree.header;
    for (int i = 0; i < 4; ++i) {
        putBlock(out, static_cast<TreePart>(i), tree.parts[static_cast<std::size_t>(i)]);
    }
    return out + tree.trailer;
}

TreeFileData sampleTree() {
    TreeFileData tree;
    const char* names[] = {"bark", "twig", "leaf", "card"};
    for (std::size_t p = 0; p < 4; ++p) {
        TreePartData& part = tree.parts[p];
        for (int i = 0; i < 3; ++i) {
            // Keeps positions distinct across parts: part 2, vertex 1 gets f = 21 and position
            // (21, 21.5, -21).
            float f = static_cast<float>(p * 10 + static_cast<std::size_t>(i));
            part.vertices.push_back(
                {{f, f + 0.5f, -f}, {0, 1, 0}, {0.25f * static_cast<float>(i), 0.75f}, 1.5f, 2.5f, 2.9f});
        }
        part.lods = {{0, 1, 2, 2, 1, 0}, {0, 1, 2}};
        part.firstTexture = std::string("trees/") + names[p] + ".dds";
        part.secondTexture = std::string("trees/") + names[p] + "_n.dds";
        part.secondTexture += '\0';
    }
    return tree;
}

TreeFileData largeTree(std::size_t bytes) {
    TreeFileData tree;
    // Each vertex brings its record and three indices of one LOD.
    std::size_t perLeaf = treeRecordSize(TreePart::Leaves) + 12;
    std::size_t perStock = treeRecordSize(TreePart::Stock) + 12;
    // Half the bytes go to each kind, at 100 bytes per leaf vertex and 64 per stock vertex: 6400
    // gives 32 leaves and 50 stock vertices. Headers, counts and names come on top.
    std::size_t leaves = bytes / 2 / perLeaf;
    std::size_t stock = bytes / 2 / perStock;
    auto fill = [](TreePartData& part, std::size_t count) {
        part.vertices.reserve(count);
        std::vector<std::uint32_t> lod;
        lod.reserve(count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            float f = static_cast<float>(i);
            part.vertices.push_back({{f, f * 0.5f, -f}, {0, 0, 1}, {f * 0.001f, 0.5f}, 1, 2, f});
            for (std::uint32_t k = 0; k < 3; ++k) {
                // The modulo keeps indices in range: the last vertex lists count - 1, 0 and 1.
                lod.push_back(static_cast<std::uint32_t>((i + k) % count));
            }
        }
        part.lods.push_back(std::move(lod));
        part.firstTexture = "trees/large.dds";
        part.secondTexture = "trees/large_n.dds";
    };
    // Parts 1 and 3 stay empty but still get blocks, with zero counts and lengths.
    fill(tree.parts[0], stock);
    fill(tree.parts[2], leaves);
    return tree;
}

}  // namespace varn::test
