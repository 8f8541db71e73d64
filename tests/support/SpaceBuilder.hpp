// Writes space files and every chunk kind they hold, for tests, fuzz seeds and benchmarks. Each builder takes the
// fields as the chunk stores them (ids, indexes, raw words), so tests can also build inconsistent chunks.
#pragma once

#include "tests/support/LittleEndian.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varn::test {

using Words = std::vector<std::uint32_t>;
using Floats = std::vector<float>;

// Little-endian bytes.
std::string words(const Words& values);
std::string floats(const Floats& values);
// A 16-float matrix whose values start at first and step by one.
Floats matrix(float first);

// A chunk table: entry size, entry count, the entries (each must be entry_size bytes unless the test wants
// otherwise). Without an explicit size, the first entry's size is used (0 for no entries).
std::string table(std::uint32_t entry_size, const std::vector<std::string>& entries);
std::string table(const std::vector<std::string>& entries);
// A table of u32 runs, one entry per run; entry size 4 × the first run's length.
std::string wordTable(const std::vector<Words>& entries);

// A string table as the bwst chunk (and the geometry chunk) store it: texts laid out in order.
// entry_size: 12 or more (the bytes past 12 are zero).
std::string strings(const std::vector<std::pair<std::uint32_t, std::string>>& texts, std::uint32_t entry_size = 12);

struct Water {
    std::array<float, 3> position{};
    float width = 0, height = 0, orientation = 0;
};
std::string bwwa(const std::vector<Water>& water);

struct TreeRow {
    Floats matrix;
    std::uint32_t name = 0;
};
std::string sptr(const std::vector<TreeRow>& trees);

struct DecalRow {
    std::uint32_t int0 = 0;
    Floats matrix;
    std::uint32_t diffuse = 0, normal = 0, extra = 0;
    Words tail;  // values 20 onward
};
std::string wgsd(const std::vector<DecalRow>& decals, const std::vector<Words>& second = {});

struct GeometryRow {
    std::uint32_t name = 0, first = 0, end = 0, vertex_count = 0, type = 0;
};
struct BlockRow {
    std::uint32_t type = 0, stride = 0, size = 0, segment = 0, offset = 0;
};
struct VertexRow {
    float x = 0, y = 0, z = 0;
    std::uint32_t n = 0;
    float u = 0, v = 0;
    std::uint32_t t = 0, bn = 0;
    std::uint8_t index[3]{}, indexB[3]{}, weight[2]{};
};
// The bytes of vertices in the layout of a stride (24, 32, 37 or 40).
std::string vertices(std::uint32_t stride, const std::vector<VertexRow>& vertices);
std::string bwsg(const std::vector<std::pair<std::uint32_t, std::string>>& texts,
                 const std::vector<GeometryRow>& geometries, const std::vector<BlockRow>& blocks,
                 const std::vector<std::string>& segments);

struct MaterialRow {
    std::uint32_t effect = 0xFFFFFFFF, first = 0xFFFFFFFF, last = 0xFFFFFFFF;
};
struct PropertyRow {
    std::uint32_t name = 0, type = 0, value = 0;  // value: the 4 bytes as a u32 (use floatBits for type 2)
};
std::uint32_t floatBits(float value);
std::string bsma(const std::vector<MaterialRow>& materials, const Words& effects,
                 const std::vector<PropertyRow>& properties, const std::vector<Floats>& vectors = {},
                 const std::vector<Floats>& matrices = {});

std::string bsmi(const std::vector<Floats>& matrices, const Words& assigned);

struct ModelRow {
    std::array<float, 6> box{};
    std::uint32_t name = 0, from = 0, to = 0;
};
struct GroupRow {
    std::uint32_t int0 = 0, int1 = 0, material = 0, group_index = 0, vertices = 0, indices = 0, int6 = 0;
};
// The eleven tables of a bsmo chunk: tables 1, 2, 4, 6 and 7 built from these rows (table 4 from the real boxes),
// tables 3, 5 and 8 to 11 written as given.
struct BsmoTables {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nodeRanges;
    std::vector<ModelRow> models;
    std::vector<std::array<float, 6>> realBoxes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
    std::vector<GroupRow> groups;
    std::string table3 = table({});
    std::string table5 = table({});
    std::string tables8to11 = table({}) + table({}) + table({}) + table({});
};
std::string bsmo(const BsmoTables& layout);

// The bwss chunk: table A at offset 0, zero bytes up to offset 3716, then the tables B to G back to back.
std::string bwss(const std::string& tableA, const std::vector<std::string>& tablesBtoG);

// Small chunks that resolve one long text or block over and over, so that their decoded result grows as repeats ×
// length: for the byte-budget tests, fuzz seeds and benchmarks. Name ids: 1 is a text of `length` bytes.
namespace repeated {
// bwst: `ids` ids 1.. all naming the one text (shifted: each id one byte further into it, so the texts differ).
std::string strings(std::uint32_t ids, std::size_t length, bool shifted = false);
// sptr over strings(trees, length, true): every tree a name of its own.
std::string trees(std::uint32_t trees);
// wgsd: `decals` decals naming text 1 as all three textures.
std::string decals(std::uint32_t decals);
// bsma: `materials` materials naming effect 0, whose name is text 1.
std::string materials(std::uint32_t materials);
// bsmo: `models` models whose one node holds `groups` groups, all of material 0 with names 2 and 3.
std::string models(std::uint32_t models, std::uint32_t groups);
// bwsg: `geometries` geometries listing the one block of `length` bytes (a vertex block of no vertices when
// vertexBlock, which only a debug dump writes out).
std::string geometries(std::uint32_t geometries, std::size_t length, bool vertexBlock = false);
// bwss: table A of `values` words, each naming text 1.
std::string bwss(std::uint32_t values);
}  // namespace repeated

// A whole space file: the BWTB header row, then each chunk row followed right away by its chunk's data.
std::string space(const std::vector<std::pair<std::string, std::string>>& chunks);
// One 24-byte row.
std::string row(const std::string& name, std::uint32_t position, std::uint32_t length, std::uint32_t count = 0);

// A small space that holds every chunk kind with consistent ids, for end-to-end tests and seeds.
std::string sampleSpace();

// A space to open as a scene. Model k is a box of 24 vertices (stride 32, four per face, normals in the older
// packing) whose index geometry is an index section with two groups: the four sides (vertices 0 to 15) and the top
// and bottom (16 to 23). Placement p puts model p % placed on a grid (every third one turned about the up axis);
// models from `placed` on have no placement. Trees: "trees/oak" placed `trees` times; `water` water surfaces;
// `decals` decals naming "decals/d.dds" and "decals/n.dds".
struct MapLayout {
    std::uint32_t models = 2;
    std::uint32_t placed = 1;
    std::uint32_t placements = 3;
    std::uint32_t trees = 2;
    std::uint32_t water = 1;
    std::uint32_t decals = 2;
    // One more placement of model 0, flattened into the ground the others stand on (its top at height 0).
    bool ground = false;
};
std::string mapSpace(const MapLayout& layout);
// The matrix of model placement p in mapSpace.
Floats mapPlacement(std::uint32_t p);

}  // namespace varn::test
