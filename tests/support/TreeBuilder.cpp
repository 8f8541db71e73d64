/*
 * Turns a tree description into the bytes of a compiled tree file. buildTree writes the header,
 * the four part blocks in TreePart order and the trailer; putBlock writes one block as counted
 * lists, and treeRecord lays out one vertex. Counts and lengths come from the containers, while
 * index values are written unchecked. sampleTree and largeTree only fill descriptions, which a
 * caller passes to buildTree.
 */
#include "tests/support/TreeBuilder.hpp"

#include "tests/support/LittleEndian.hpp"

#include <bit>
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

}  // namespace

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
