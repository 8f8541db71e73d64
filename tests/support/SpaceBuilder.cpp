#include "tests/support/SpaceBuilder.hpp"

#include <bit>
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
    for (int i = 0; i < 16; ++i) {
        m[i] = first + static_cast<float>(i);
    }
    return m;
}

std::string table(std::uint32_t entry_size, const std::vector<std::string>& entries) {
    std::string out = u32le(entry_size) + u32le(static_cast<std::uint32_t>(entries.size()));
    for (const std::string& e : entries) {
        out += e;
    }
    return out;
}

std::string table(const std::vector<std::string>& entries) {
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
        std::string e = words({id, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(text.size())});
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
        entries.push_back(floats(t.matrix) + u32le(t.name));
    }
    return table(68, entries);
}

std::string wgsd(const std::vector<DecalRow>& decals, const std::vector<Words>& second) {
    std::vector<std::string> entries;
    for (const DecalRow& d : decals) {
        entries.push_back(u32le(d.int0) + floats(d.matrix) + words({d.diffuse, d.normal, d.extra}) + words(d.tail));
    }
    return table(entries) + wordTable(second);
}

std::string vertices(std::uint32_t stride, const std::vector<VertexRow>& list) {
    std::string out;
    for (const VertexRow& v : list) {
        out += floats({v.x, v.y, v.z}) + u32le(v.n) + floats({v.u, v.v});
        auto bytes = [&](std::initializer_list<std::uint8_t> values) {
            for (std::uint8_t b : values) {
                out += static_cast<char>(b);
            }
        };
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
    return table(8, ranges) + table(36, models) + layout.table3 + table(24, boxes) + layout.table5 + table(8, nodes) +
           table(28, groups) + layout.tables8to11;
}

std::string bwss(const std::string& tableA, const std::vector<std::string>& tablesBtoG) {
    std::string out = tableA;
    out.resize(3716, '\0');
    for (const std::string& t : tablesBtoG) {
        out += t;
    }
    return out;
}

std::string row(const std::string& name, std::uint32_t position, std::uint32_t length, std::uint32_t count) {
    std::string header = name;
    header.resize(4, '\0');
    return header + words({0, position, 0, length, count});
}

std::string space(const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string out = row("BWTB", 0, 0, static_cast<std::uint32_t>(chunks.size()));
    for (const auto& [name, data] : chunks) {
        std::uint32_t position = static_cast<std::uint32_t>(out.size() + 24);
        out += row(name, position, static_cast<std::uint32_t>(data.size())) + data;
    }
    return out;
}

namespace repeated {

std::string strings(std::uint32_t ids, std::size_t length, bool shifted) {
    std::vector<std::string> entries;
    for (std::uint32_t id = 1; id <= ids; ++id) {
        std::uint32_t offset = shifted ? id - 1 : 0;
        std::string e = words({id, offset, static_cast<std::uint32_t>(length)});
        entries.push_back(e);
    }
    std::string data(length, 'x');
    if (shifted) {
        // Counting has no short period, so texts one byte apart differ.
        data.clear();
        for (std::size_t n = 0; data.size() < length + ids; ++n) {
            data += std::to_string(n) + ",";
        }
    }
    return table(12, entries) + u32le(static_cast<std::uint32_t>(data.size())) + data;
}

std::string trees(std::uint32_t count) {
    std::vector<TreeRow> rows;
    for (std::uint32_t id = 1; id <= count; ++id) {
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
    t.nodes = {{0, groups - 1}};
    t.groups.assign(groups, {0, 0, 0, 0, 2, 3, 0});
    return bsmo(t);
}

std::string geometries(std::uint32_t count, std::size_t length, bool vertexBlock) {
    return bwsg({{1, "g"}, {2, "t"}}, std::vector<GeometryRow>(count, {1, 0, 1, 0, 2}),
                {{vertexBlock ? 0u : 1u, 32, static_cast<std::uint32_t>(length), 0, 0}}, {std::string(length, 'v')});
}

std::string bwss(std::uint32_t values) {
    return test::bwss(table(4 * values, {words(Words(values, 1))}),
                      {table({}), table({}), table({}), table({}), table({}), table({})});
}

}  // namespace repeated

std::string sampleSpace() {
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
    std::string geometry = bwsg({{1, "house.vertices"}, {2, "house.indices"}, {3, "xyznuvtb"}, {4, "list"}},
                                {{1, 0, 1, 2, 3}, {2, 1, 2, 0, 4}}, {{0, 32, 64, 0, 0}, {1, 0, 12, 1, 0}},
                                {vertices(32, verts), words({0, 1, 2})});
    std::string materials =
        bsma({{0, 0, 3}}, {4}, {{5, 6, 6}, {7, 1, 1}, {8, 2, floatBits(0.5f)}, {13, 5, 0}}, {{1, 2, 3, 4}});
    BsmoTables models;
    models.nodeRanges = {{0, 0}};
    models.models = {{{-1, -2, -3, 1, 2, 3}, 1, 0, 1}};
    models.realBoxes = {{-1, -1, -1, 1, 1, 1}};
    models.nodes = {{0, 0}};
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

}  // namespace varn::test
