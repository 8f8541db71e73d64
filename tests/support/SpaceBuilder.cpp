#include "tests/support/SpaceBuilder.hpp"

#include "tests/support/ModelFiles.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace varn::test {

std::uint32_t floatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

std::string words(const Words& values) {
    std::string out;
    for (std::uint32_t v : values) {
        out += u32le(v);
    }
    return out;
}

std::string floats(const Floats& values) {
    std::string out;
    for (float v : values) {
        out += f32le(v);
    }
    return out;
}

Floats matrix(float first) {
    Floats m(16);
    // Sixteen consecutive values, so no two elements are equal and a misplaced one shows:
    // matrix(100) runs from 100 to 115.
    for (int i = 0; i < 16; ++i) {
        m[i] = first + static_cast<float>(i);
    }
    return m;
}

std::string table(std::uint32_t entry_size, const std::vector<std::string>& entries) {
    // The header is 8 bytes. entry_size is written as given and not compared with the entries, so
    // the caller must pass their real length. It also lets an empty table state its entry size.
    std::string out = u32le(entry_size) + u32le(static_cast<std::uint32_t>(entries.size()));
    for (const std::string& e : entries) {
        out += e;
    }
    return out;
}

std::string table(const std::vector<std::string>& entries) {
    // The first entry sets the size for the whole table, so all entries must be equally long. An
    // empty list becomes 8 zero bytes: size 0, count 0.
    return table(entries.empty() ? 0 : static_cast<std::uint32_t>(entries.front().size()), entries);
}

std::string wordTable(const std::vector<Words>& entries) {
    std::vector<std::string> raw;
    for (const Words& e : entries) {
        raw.push_back(words(e));
    }
    return table(raw);
}

std::string strings(const std::vector<std::pair<std::uint32_t, std::string>>& texts, std::uint32_t entry_size) {
    std::vector<std::string> entries;
    std::string data;
    for (const auto& [id, text] : texts) {
        // Offsets count from the start of the text data, which has no terminators: "house" and
        // "oak" get offset 0, length 5 and offset 5, length 3.
        std::string e = words({id, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(text.size())});
        // The three words take 12 bytes; a larger entry_size pads the entry with zeros.
        e.resize(entry_size, '\0');
        entries.push_back(e);
        data += text;
    }
    return table(entry_size, entries) + u32le(static_cast<std::uint32_t>(data.size())) + data;
}

std::string bwwa(const std::vector<Water>& water) {
    std::vector<std::string> entries;
    for (const Water& w : water) {
        entries.push_back(floats({w.position[0], w.position[1], w.position[2], w.width, w.height, w.orientation}));
    }
    return table(24, entries);
}

std::string sptr(const std::vector<TreeRow>& trees) {
    std::vector<std::string> entries;
    for (const TreeRow& t : trees) {
        // Sixteen floats and the name id make the 68 bytes stated below.
        entries.push_back(floats(t.matrix) + u32le(t.name));
    }
    return table(68, entries);
}

std::string wgsd(const std::vector<DecalRow>& decals, const std::vector<Words>& second) {
    std::vector<std::string> entries;
    for (const DecalRow& d : decals) {
        // The fixed part is 4 + 64 + 12 = 80 bytes and the tail comes on top. The entry size is
        // taken from the first decal, so all decals need tails of the same length.
        entries.push_back(u32le(d.int0) + floats(d.matrix) + words({d.diffuse, d.normal, d.extra}) + words(d.tail));
    }
    return table(entries) + wordTable(second);
}

std::string vertices(std::uint32_t stride, const std::vector<VertexRow>& list) {
    std::string out;
    for (const VertexRow& v : list) {
        // These fields take 12 + 4 + 8 = 24 bytes, which is the whole vertex at stride 24.
        out += floats({v.x, v.y, v.z}) + u32le(v.n) + floats({v.u, v.v});
        auto bytes = [&](std::initializer_list<std::uint8_t> values) {
            for (std::uint8_t b : values) {
                out += static_cast<char>(b);
            }
        };
        // The stride picks the extra fields: 37 adds 5 bytes of indices and weights, 40 adds 8,
        // and both then get the two words below (24 + 5 + 8 = 37, 24 + 8 + 8 = 40). Stride 32 has
        // the two words alone.
        if (stride == 37) {
            bytes({v.index[0], v.index[1], v.index[2], v.weight[0], v.weight[1]});
        } else if (stride == 40) {
            bytes(
                {v.index[0], v.index[1], v.index[2], v.indexB[0], v.indexB[1], v.indexB[2], v.weight[0], v.weight[1]});
        }
        if (stride != 24) {
            out += words({v.t, v.bn});
        }
    }
    return out;
}

std::string bwsg(const std::vector<std::pair<std::uint32_t, std::string>>& texts,
                 const std::vector<GeometryRow>& geometries, const std::vector<BlockRow>& blocks,
                 const std::vector<std::string>& segments) {
    std::vector<Words> g;
    for (const GeometryRow& s : geometries) {
        g.push_back({s.name, s.first, s.end, s.vertex_count, s.type});
    }
    std::vector<std::string> b;
    for (const BlockRow& s : blocks) {
        b.push_back(words({s.type, s.stride, s.size, s.segment, s.offset}));
    }
    std::vector<std::string> sizes;
    std::string data;
    for (const std::string& s : segments) {
        // Segments are stored back to back and just their sizes are listed, so a segment starts at
        // the sum of the sizes before it.
        sizes.push_back(u32le(static_cast<std::uint32_t>(s.size())));
        data += s;
    }
    return strings(texts) + wordTable(g) + table(20, b) + table(4, sizes) + data;
}

std::string bsma(const std::vector<MaterialRow>& materials, const Words& effects,
                 const std::vector<PropertyRow>& properties, const std::vector<Floats>& vectors,
                 const std::vector<Floats>& matrices) {
    std::vector<std::string> m, e, p, mx, v;
    for (const MaterialRow& s : materials) {
        m.push_back(words({s.effect, s.first, s.last}));
    }
    for (std::uint32_t id : effects) {
        e.push_back(u32le(id));
    }
    for (const PropertyRow& s : properties) {
        p.push_back(words({s.name, s.type, s.value}));
    }
    for (const Floats& f : matrices) {
        mx.push_back(floats(f));
    }
    for (const Floats& f : vectors) {
        v.push_back(floats(f));
    }
    // Matrices are written before vectors, the reverse of the parameter order. Those two tables
    // take their entry size from the first row, so an empty one states 0, while the other three
    // state their size even when empty.
    return table(12, m) + table(4, e) + table(12, p) + table(mx) + table(v);
}

std::string bsmi(const std::vector<Floats>& matrices, const Words& assigned) {
    std::vector<std::string> m, a;
    for (const Floats& f : matrices) {
        m.push_back(floats(f));
    }
    for (std::uint32_t index : assigned) {
        a.push_back(u32le(index));
    }
    // The empty tables hold their places: a reader that walks the tables in sequence would
    // otherwise take a later one for an earlier one.
    return table(64, m) + table({}) + table(4, a) + table({}) + table({}) + table({});
}

std::string bsmo(const BsmoTables& layout) {
    std::vector<std::string> ranges, models, boxes, nodes, groups;
    for (const auto& [first, last] : layout.nodeRanges) {
        ranges.push_back(words({first, last}));
    }
    for (const ModelRow& m : layout.models) {
        models.push_back(floats({m.box.begin(), m.box.end()}) + words({m.name, m.from, m.to}));
    }
    for (const auto& box : layout.realBoxes) {
        boxes.push_back(floats({box.begin(), box.end()}));
    }
    for (const auto& [first, last] : layout.nodes) {
        nodes.push_back(words({first, last}));
    }
    for (const GroupRow& g : layout.groups) {
        groups.push_back(words({g.int0, g.int1, g.material, g.group_index, g.vertices, g.indices, g.int6}));
    }
    // A model row is 6 floats and 3 words, 36 bytes; a group row is 7 words, 28 bytes. table3,
    // table5 and tables8to11 are inserted as they are, so they must already be packed, headers
    // included.
    return table(8, ranges) + table(36, models) + layout.table3 + table(24, boxes) + layout.table5 + table(8, nodes) +
           table(28, groups) + layout.tables8to11;
}

std::string bwss(const std::string& tableA, const std::vector<std::string>& tablesBtoG) {
    std::string out = tableA;
    // The tables after this one start at byte 3716 whatever the length of tableA: a shorter one is
    // filled with zeros and a longer one is cut.
    out.resize(3716, '\0');
    for (const std::string& t : tablesBtoG) {
        out += t;
    }
    return out;
}

std::string row(const std::string& name, std::uint32_t position, std::uint32_t length, std::uint32_t count) {
    std::string header = name;
    // Names are cut or zero-padded to 4 bytes, which with the five words makes each row 24 bytes.
    // space relies on that size.
    header.resize(4, '\0');
    return header + words({0, position, 0, length, count});
}

std::string space(const std::vector<std::pair<std::string, std::string>>& chunks) {
    // The opening row carries the number of chunks instead of a position and a length.
    std::string out = row("BWTB", 0, 0, static_cast<std::uint32_t>(chunks.size()));
    for (const auto& [name, data] : chunks) {
        // The data follows its own row directly, hence the 24. The first chunk's row is at 24 and
        // its data at 48; if that is 10 bytes long, the next row is at 58 and its data at 82.
        std::uint32_t position = static_cast<std::uint32_t>(out.size() + 24);
        out += row(name, position, static_cast<std::uint32_t>(data.size())) + data;
    }
    return out;
}

namespace repeated {

std::string strings(std::uint32_t ids, std::size_t length, bool shifted) {
    std::vector<std::string> entries;
    for (std::uint32_t id = 1; id <= ids; ++id) {
        // Unshifted, all ids share the same bytes, so a short data block stands for ids * length
        // bytes of text. Shifted, each text starts one byte after the one before and overlaps it.
        std::uint32_t offset = shifted ? id - 1 : 0;
        std::string e = words({id, offset, static_cast<std::uint32_t>(length)});
        entries.push_back(e);
    }
    std::string data(length, 'x');
    if (shifted) {
        // Counting has no short period, so texts one byte apart differ.
        data.clear();
        // The last text ends at ids - 1 + length, which this bound covers: 3 ids of length 10 need
        // 12 bytes and get at least 13.
        for (std::size_t n = 0; data.size() < length + ids; ++n) {
            data += std::to_string(n) + ",";
        }
    }
    return table(12, entries) + u32le(static_cast<std::uint32_t>(data.size())) + data;
}

std::string trees(std::uint32_t count) {
    std::vector<TreeRow> rows;
    for (std::uint32_t id = 1; id <= count; ++id) {
        // Equal matrices but a different name id in each row, so a string table needs ids 1 to
        // count to match.
        rows.push_back({matrix(0), id});
    }
    return sptr(rows);
}

std::string decals(std::uint32_t count) {
    return wgsd(std::vector<DecalRow>(count, {0, matrix(0), 1, 1, 1, {}}));
}

std::string materials(std::uint32_t count) {
    return bsma(std::vector<MaterialRow>(count, {0, 0xFFFFFFFF, 0xFFFFFFFF}), {1}, {});
}

std::string models(std::uint32_t models, std::uint32_t groups) {
    BsmoTables t;
    t.nodeRanges.assign(models, {0, 0});
    t.models.assign(models, {{}, 1, 0, 0});
    // Each model points to node 0, and that node spans all the groups, so 100 models and 50 groups
    // give 5000 pairs from 150 rows. groups must be at least 1, since groups - 1 wraps round at
    // zero.
    t.nodes = {{0, groups - 1}};
    t.groups.assign(groups, {0, 0, 0, 0, 2, 3, 0});
    return bsmo(t);
}

std::string geometries(std::uint32_t count, std::size_t length, bool vertexBlock) {
    // All the geometry rows cover block 0, so one segment of length bytes is referred to count
    // times. vertexBlock picks the block's type, 0 for vertices and 1 for indices.
    return bwsg({{1, "g"}, {2, "t"}}, std::vector<GeometryRow>(count, {1, 0, 1, 0, 2}),
                {{vertexBlock ? 0u : 1u, 32, static_cast<std::uint32_t>(length), 0, 0}}, {std::string(length, 'v')});
}

std::string bwss(std::uint32_t values) {
    // The qualifier reaches the outer function, which this one hides by having the same name. A
    // single entry holds all the values, and six empty tables complete the section.
    return test::bwss(table(4 * values, {words(Words(values, 1))}),
                      {table({}), table({}), table({}), table({}), table({}), table({})});
}

}  // namespace repeated

std::string sampleSpace() {
    // The qualifier is needed because the variable being declared already hides the function of
    // that name.
    std::string strings = test::strings({{1, "house"},
                                         {2, "house.vertices"},
                                         {3, "house.indices"},
                                         {4, "shaders/std_effects/lightonly.fx"},
                                         {5, "diffuseMap"},
                                         {6, "maps/house.dds"},
                                         {7, "doubleSided"},
                                         {8, "alphaReference"},
                                         {9, "trees/oak"},
                                         {10, "decals/d.dds"},
                                         {11, "decals/n.dds"},
                                         {12, "decals/x.dds"},
                                         {13, "uvTransform"},
                                         {14, "caf\xC3\xA9"}});
    std::vector<VertexRow> verts = {{1, 2, 3, 0x11, 0.25f, 0.75f, 0x22, 0x33, {}, {}, {}},
                                    {4, 5, 6, 0x44, 0.5f, 1, 0x55, 0x66, {}, {}, {}}};
    // This section has its own string list, numbered separately: "house.vertices" is 1 here but 2
    // in the main list, so the text is what links the two. The vertex block is 2 vertices of 32
    // bytes, 64 in all, in segment 0; the index block is 3 words, 12 bytes, in segment 1.
    std::string geometry = bwsg({{1, "house.vertices"}, {2, "house.indices"}, {3, "xyznuvtb"}, {4, "list"}},
                                {{1, 0, 1, 2, 3}, {2, 1, 2, 0, 4}}, {{0, 32, 64, 0, 0}, {1, 0, 12, 1, 0}},
                                {vertices(32, verts), words({0, 1, 2})});
    // The material covers properties 0 to 3, both ends included. How a property's value is read
    // depends on its type: 6 holds a string id (here maps/house.dds), 2 the bits of a float, and 5
    // an index into the vectors.
    std::string materials =
        bsma({{0, 0, 3}}, {4}, {{5, 6, 6}, {7, 1, 1}, {8, 2, floatBits(0.5f)}, {13, 5, 0}}, {{1, 2, 3, 4}});
    BsmoTables models;
    models.nodeRanges = {{0, 0}};
    // This box differs from the one in realBoxes, so reading one in place of the other gives
    // different numbers.
    models.models = {{{-1, -2, -3, 1, 2, 3}, 1, 0, 1}};
    models.realBoxes = {{-1, -1, -1, 1, 1, 1}};
    models.nodes = {{0, 0}};
    // The group takes material 0, and its ids 2 and 3 are the vertex and index names in the main
    // string list.
    models.groups = {{7, 8, 0, 0, 2, 3, 9}};
    return space({{"BWST", strings},
                  {"BWWA", bwwa({{{1, 2, 3}, 10, 20, 0.5f}})},
                  {"SPTR", sptr({{matrix(0), 9}, {matrix(100), 9}})},
                  {"WGSD", wgsd({{5, matrix(1), 10, 11, 12, {}}}, {{1, 2}})},
                  {"BWSG", geometry},
                  {"BSMA", materials},
                  {"BSMI", bsmi({matrix(50)}, {0})},
                  {"BSMO", bsmo(models)}});
}

Floats mapPlacement(std::uint32_t p) {
    // Placements fill rows of 20, 12 units apart: p = 25 lands at x = 60, z = 12.
    float x = static_cast<float>(p % 20) * 12.0f;
    float z = static_cast<float>(p / 20) * 12.0f;
    // Elements 12 to 14 are the translation. The height cycles through 0, 1 and 2, so p = 25 is at
    // height 1 and, as 25 % 3 is 1, also gets the turn below.
    Floats m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, static_cast<float>(p % 3), z, 1};
    if (p % 3 == 1) {
        // A quarter turn about the up axis, and twice the size along it.
        m[0] = 0, m[2] = -1, m[5] = 2, m[8] = 1, m[10] = 0;
    }
    return m;
}

std::string mapSpace(const MapLayout& layout) {
    std::vector<std::pair<std::uint32_t, std::string>> names{{1, "shaders/std_effects/normalmap.fx"},
                                                             {2, "diffuseMap"},
                                                             {3, "doubleSided"},
                                                             {4, "maps/ground.tga"},
                                                             {5, "trees/oak"},
                                                             {6, "decals/d.dds"},
                                                             {7, "decals/n.dds"},
                                                             {8, ""},
                                                             {9, "specularPower"}};
    std::vector<std::pair<std::uint32_t, std::string>> geometryNames{{1, "xyznuvtb"}, {2, "list"}};
    std::vector<GeometryRow> geometryRows;
    std::vector<BlockRow> blocks;
    std::vector<std::string> segments;
    BsmoTables models;

    // The box: four vertices a face, outward normals in the 11-11-10 packing.
    struct Face {
        int axis;
        float sign;
        std::uint32_t normal;
    };
    const Face faces[6] = {{0, 1, packNormalOld(1023, 0, 0)}, {0, -1, packNormalOld(1025, 0, 0)},
                           {2, 1, packNormalOld(0, 0, 511)},  {2, -1, packNormalOld(0, 0, 513)},
                           {1, 1, packNormalOld(0, 1023, 0)}, {1, -1, packNormalOld(0, 1025, 0)}};
    std::vector<std::uint32_t> indices;
    for (std::uint32_t f = 0; f < 6; ++f) {
        std::uint32_t b = f * 4;
        indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    std::string index = indexSection("list", indices, {{0, 8, 0, 16}, {24, 4, 16, 8}});

    for (std::uint32_t k = 0; k < layout.models; ++k) {
        std::uint32_t nameId = 100 + 3 * k;
        float size = 1.0f + static_cast<float>(k % 4);
        names.push_back({nameId, "objects/box" + std::to_string(k)});
        names.push_back({nameId + 1, "box" + std::to_string(k) + ".vertices"});
        names.push_back({nameId + 2, "box" + std::to_string(k) + ".indices"});
        geometryNames.push_back({10 + 2 * k, "box" + std::to_string(k) + ".vertices"});
        geometryNames.push_back({11 + 2 * k, "box" + std::to_string(k) + ".indices"});

        std::vector<VertexRow> vertices;
        for (const Face& face : faces) {
            int u = (face.axis + 1) % 3;
            int v = (face.axis + 2) % 3;
            // The corners turn the same way seen from outside on every face.
            const float outward[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            const float inward[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
            for (const auto& corner : face.sign > 0 ? outward : inward) {
                float p[3];
                p[face.axis] = face.sign * size;
                p[u] = corner[0] * size;
                p[v] = corner[1] * size;
                vertices.push_back({p[0], p[1] + size, p[2], face.normal, (corner[0] + 1) / 2, (corner[1] + 1) / 2,
                                    0, 0, {}, {}, {}});
            }
        }
        std::string vertexBytes = test::vertices(32, vertices);
        geometryRows.push_back({10 + 2 * k, 2 * k, 2 * k + 1, 24, 1});
        geometryRows.push_back({11 + 2 * k, 2 * k + 1, 2 * k + 2, 0, 2});
        blocks.push_back({0, 32, static_cast<std::uint32_t>(vertexBytes.size()), k, 0});
        blocks.push_back({1, 0, static_cast<std::uint32_t>(index.size()), k,
                          static_cast<std::uint32_t>(vertexBytes.size())});
        segments.push_back(vertexBytes + index);

        models.nodeRanges.push_back({k, k});
        models.models.push_back({{-size, 0, -size, size, 2 * size, size}, nameId, k, k + 1});
        models.realBoxes.push_back({-size, 0, -size, size, 2 * size, size});
        models.nodes.push_back({2 * k, 2 * k + 1});
        models.groups.push_back({k, 0, k % 2, 0, nameId + 1, nameId + 2, 7});
        models.groups.push_back({k, 1, k % 2, 1, nameId + 1, nameId + 2, 7});
    }

    std::vector<Floats> matrices;
    Words assigned;
    for (std::uint32_t p = 0; p < layout.placements && layout.placed > 0; ++p) {
        matrices.push_back(mapPlacement(p));
        assigned.push_back(p % layout.placed);
    }
    if (layout.ground && layout.placed > 0) {
        // Model 0 is 2 wide and 2 high: 190 by 0.2 by 80, from x = -40 and z = -50, its top at 0.
        matrices.push_back({95, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 40, 0, 55, -0.2f, -10, 1});
        assigned.push_back(0);
    }
    std::vector<TreeRow> trees;
    for (std::uint32_t t = 0; t < layout.trees; ++t) {
        Floats m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10.0f - 8.0f * static_cast<float>(t), 0, 5, 1};
        trees.push_back({m, 5});
    }
    std::vector<Water> water;
    for (std::uint32_t w = 0; w < layout.water; ++w) {
        water.push_back({{30.0f + 40.0f * static_cast<float>(w), 0.2f, -25}, 60, 20, 0.5f});
    }
    std::vector<DecalRow> decals;
    for (std::uint32_t d = 0; d < layout.decals; ++d) {
        Floats m{4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 6.0f * static_cast<float>(d), 0.05f, -8, 1};
        decals.push_back({d + 1, m, 6, 7, 8, {d, 0xFFFF}});
    }
    std::string materials = bsma({{0, 0, 2}, {0xFFFFFFFF, 2, 2}}, {1},
                                 {{2, 6, 4}, {3, 1, 1}, {9, 2, floatBits(16.0f)}});
    return space({{"BWST", strings(names)},
                  {"BWSG", bwsg(geometryNames, geometryRows, blocks, segments)},
                  {"BSMA", materials},
                  {"BSMI", bsmi(matrices, assigned)},
                  {"BSMO", bsmo(models)},
                  {"SPTR", sptr(trees)},
                  {"BWWA", bwwa(water)},
                  {"WGSD", wgsd(decals)}});
}

}  // namespace varn::test
