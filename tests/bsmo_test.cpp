#include "varn/space/chunks/bsmo.hpp"
#include "tests/support/Capture.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/WorkingFolder.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include "varn/core/Platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varn;
using namespace varn::chunks;
namespace t = varn::test;

namespace {

struct Inputs {
    StringMap strings;
    bsma::Materials materials;
    bwsg::Geometries geometries;
    bsmi::MatricesByModel matrices;
};

// Geometries stay empty, so groups have a vertex name but no vertex data unless a test adds a
// geometry.
Inputs inputs() {
    Inputs in;
    for (const auto& [id, text] : std::initializer_list<std::pair<std::uint32_t, const char*>>{
             {1, "house"}, {2, "house.vertices"}, {3, "house.indices"}, {4, "fx"}}) {
        in.strings.assign(id, text);
    }
    auto m = std::make_shared<bsma::Material>();
    m->fx = "fx";
    // Two materials make indices 0 and 1 valid and 2 the first one past the list.
    in.materials = {m, std::make_shared<bsma::Material>()};
    // The key is the model's position in the models table, not its name id: this matrix goes to
    // the second model, although it is the first that has name id 1.
    in.matrices[1].push_back(Matrix{});
    return in;
}

// Two models, three nodes over four groups; node 1 and node 2 overlap on group 2.
t::BsmoTables sampleBsmo() {
    t::BsmoTables s;
    // Both ends are inclusive: the first model takes nodes 0 and 1, the second node 2 alone.
    s.nodeRanges = {{0, 1}, {2, 2}, {5, 9}};
    // An entry is a box as minimum and maximum, a name id, then from and to. Id 99 has no string,
    // which leaves the second model without a name.
    s.models = {{{0, 0, 0, 1, 1, 1}, 1, 10, 20}, {{-1, -1, -1, 0, 0, 0}, 99, 30, 40}};
    // One box for two models is allowed: the second model simply has no real box.
    s.realBoxes = {{-2, -2, -2, 2, 2, 2}};
    s.nodes = {{0, 0}, {1, 2}, {2, 3}};
    for (std::uint32_t k = 0; k < 4; ++k) {
        // In order: int0, int1, the material index, group_index, the string ids of the vertex and
        // index names, and int6. Group 3, for example, is {3, 103, 1, 3, 2, 3, 203}.
        s.groups.push_back({k, 100 + k, k % 2, k, 2, 3, 200 + k});
    }
    return s;
}

std::vector<bsmo::Model> decode(const std::string& bytes, const Inputs& in, int debug = 0) {
    MemoryStream f(toBytes(bytes));
    return bsmo::get(f, in.strings, in.materials, in.geometries, in.matrices, debug);
}

}  // namespace

TEST(Bsmo, JoinsModelsNodesAndGroups) {
    Inputs in = inputs();
    auto models = decode(t::bsmo(sampleBsmo()), in);
    ASSERT_EQ(models.size(), 2u);
    const bsmo::Model& a = models[0];
    EXPECT_EQ(a.name, "house");
    EXPECT_EQ(a.from, 10u);
    EXPECT_FALSE(a.matrices);
    EXPECT_EQ(a.bounding_box_real->max[0], 2);
    ASSERT_EQ(a.nodes.size(), 2u);
    EXPECT_EQ(a.nodes[0]->size(), 1u);
    ASSERT_EQ(a.nodes[1]->size(), 2u);
    // Node 1 covers groups 1 to 2, so its second entry is group 2, with int6 = 200 + 2.
    EXPECT_EQ(a.nodes[1]->at(1)->int6, 202u);
    const bsmo::Model& b = models[1];
    EXPECT_FALSE(b.name);
    EXPECT_EQ(b.matrices->size(), 1u);
    EXPECT_FALSE(b.bounding_box_real);
    ASSERT_EQ(b.nodes.size(), 1u);
    // Overlapping ranges and materials share their records; the extra third node range is ignored.
    EXPECT_EQ(b.nodes[0]->at(0), a.nodes[1]->at(1));
    EXPECT_EQ(a.nodes[0]->at(0)->material, in.materials[0]);
    EXPECT_EQ(b.nodes[0]->at(1)->material, in.materials[1]);
    EXPECT_FALSE(a.nodes[0]->at(0)->data);
}

TEST(Bsmo, RangesIncludeTheirLastIndex) {
    Inputs in = inputs();
    t::BsmoTables s = sampleBsmo();
    // The range {2, 2} selects one node. The range {3, 2} gives 2 - 3 + 1 = 0 nodes, which means
    // an empty model and not an error, even though there is no node 3.
    s.nodeRanges = {{2, 2}, {3, 2}};
    s.nodes = {{0, 0}, {0, 0}, {0, 2}};
    auto models = decode(t::bsmo(s), in);
    ASSERT_EQ(models[0].nodes.size(), 1u);
    EXPECT_EQ(models[0].nodes[0]->size(), 3u);
    EXPECT_TRUE(models[1].nodes.empty());
}

TEST(Bsmo, LastVertexBlockWins) {
    Inputs in = inputs();
    bwsg::Geometry g;
    // The sample's groups use string id 2 for their vertices, so the geometry must carry exactly
    // that string to be found.
    g.name = "house.vertices";
    bwsg::vertice first, second;
    first.x = 1;
    second.x = 2;
    g.blocks.push_back({0, 24, std::vector<bwsg::vertice>{first}});
    g.blocks.push_back({0, 24, std::vector<bwsg::vertice>{second, second}});
    // This block holds raw bytes instead of vertices. Although it comes last, it must not displace
    // the vertex list before it.
    g.blocks.push_back({1, 0, Bytes(4)});
    in.geometries.assign(g.name, g);
    auto models = decode(t::bsmo(sampleBsmo()), in);
    ASSERT_TRUE(models[0].nodes[0]->at(0)->data);
    EXPECT_EQ(models[0].nodes[0]->at(0)->data->size(), 2u);
    EXPECT_EQ(models[0].nodes[0]->at(0)->data->at(0).x, 2);
    // Groups drawing from one vertex geometry share its list.
    EXPECT_EQ(models[0].nodes[1]->at(1)->data, models[0].nodes[0]->at(0)->data);
}

TEST(Bsmo, TraceAndModelsJson) {
    Inputs in = inputs();
    t::BsmoTables s = sampleBsmo();
    s.models.resize(1);
    s.nodeRanges = {{0, 0}};
    s.nodes = {{0, 0}};
    s.groups.resize(1);
    s.table3 = t::table(6, {"abcdef"});
    s.table5 = t::wordTable({{5}});
    s.tables8to11 = t::wordTable({{8}}) + t::table({}) + t::table({}) + t::wordTable({{11, 12}});
    t::WorkingFolder folder("bsmo");
    std::string plain = t::captureStdout([&] { decode(t::bsmo(s), in, 0); });
    // Checked before the debug runs, which can create the file.
    bool quiet = !std::filesystem::exists("models.json");
    std::string trace;
    EXPECT_THROW(decode(t::bsmo(s), in, 1), Error);  // table 3 entries are not words: fails with debug only
    s.table3 = t::wordTable({{0xAB}});
    trace = t::captureStdout([&] { decode(t::bsmo(s), in, 1); });
    // A missing file becomes an empty string, so the comparison with the expected JSON reports it.
    std::string json = std::filesystem::exists("models.json") ? std::string(asText(readFile("models.json"))) : "";
    EXPECT_EQ(plain, "");
    EXPECT_TRUE(quiet);
    // The closing position is the size of the whole chunk: eleven 8-byte headers make 88 bytes and
    // the entries 8 + 36 + 4 + 24 + 4 + 8 + 28 + 4 + 0 + 0 + 8 = 124, together 212 or 0xD4. Words
    // print as eight hexadecimal digits, so int1 = 100 appears as 00000064.
    EXPECT_EQ(trace,
              "1.Table - Nodes ranges\nsize  8\ncount 1\n"
              "2.Table - models\nsize  36\ncount 1\n0 house 10 20\n"
              "3.Table\nsize  4\ncount 1\n['000000AB']\n"
              "4.Table - Bounding boxes\nsize  24\ncount 1\n"
              "5.Table\nsize  4\ncount 1\n['00000005']\n"
              "6.Table - Nodes\nsize  8\ncount 1\n['00000000', '00000000']\n"
              "7.Table - Primitive groups\nsize  28\ncount 1\n"
              "['00000000', '00000064', '00000000', '00000000', '00000002', '00000003', '000000C8']\n"
              "0 house.vertices house.indices\n"
              "8.Table\nsize  4\ncount 1\n['00000008']\n9.Table\nsize  0\ncount 0\n10.Table\nsize  0\ncount 0\n"
              "11.Table\nsize  8\ncount 1\n['0000000B', '0000000C']\nposition D4\n");
    EXPECT_EQ(
        json,
        R"([{"bounding_box": {"min": [0.0, 0.0, 0.0], "max": [1.0, 1.0, 1.0]}, "name": "house", "from": 10, )"
        R"("to": 20, "matrices": null, "bounding_box_real": {"min": [-2.0, -2.0, -2.0], "max": [2.0, 2.0, 2.0]}, )"
        R"("nodes": [[{"int0": 0, "int1": 100, "material": {"properties": {}, "fx": "fx"}, "group_index": 0, )"
        R"("vertices": "house.vertices", "indicies": "house.indices", "int6": 200}]]}])");
}

TEST(Bsmo, Failures) {
    Inputs in = inputs();
    // Starts from a fresh sample for each case, so a case holds just the one change it makes.
    auto with = [](auto change) {
        t::BsmoTables s = sampleBsmo();
        change(s);
        return t::bsmo(s);
    };
    // The cut at 200 bytes falls inside the chunk: tables 1, 2, 4, 6 and 7 alone take 32 + 80 + 32
    // + 32 + 120 = 296 bytes with their headers.
    for (const std::string& bytes : {
             std::string(), t::bsmo(sampleBsmo()).substr(0, 200),
             with([](t::BsmoTables& s) { s.realBoxes.resize(3); }),     // more boxes than models
             with([](t::BsmoTables& s) { s.groups[0].material = 2; }),  // material past the list
             with([](t::BsmoTables& s) { s.groups[3].vertices = 9; }),  // unknown vertex name id
             with([](t::BsmoTables& s) { s.groups[3].indices = 9; }),   // unknown index name id
             with([](t::BsmoTables& s) { s.nodeRanges.resize(1); }),    // fewer ranges than models
             with([](t::BsmoTables& s) {
                 // The sample's nodes are 0 to 2, so an inclusive end of 3 is the first that is
                 // out of range.
                 s.nodeRanges[1] = {2, 3};
             }),  // node range past table 6
             with([](t::BsmoTables& s) {
                 // Likewise 4 is the first index past groups 0 to 3.
                 s.nodes[2] = {2, 4};
             }),                                                                  // group range past table 7
             with([](t::BsmoTables& s) { s.table5 = t::table(6, {"abcdef"}); }),  // table 5 not words
             with([](t::BsmoTables& s) {
                 // Two-byte entries in table 8 fail although debug is off here, unlike the
                 // six-byte entries of table 3 that the trace test decodes without debug.
                 s.tables8to11 = t::table(2, {"ab"}) + t::table({}) + t::table({}) + t::table({});
             }),
             t::table(4, {t::u32le(0)}) + t::table({}),  // range entry too short
         }) {
        // The byte count tells which case did not throw.
        EXPECT_THROW(decode(bytes, in), Error) << bytes.size();
    }
}

TEST(Bsmo, RepeatedRangesAreBounded) {
    Inputs in = inputs();
    t::BsmoTables s;
    std::uint32_t nodes = 3000, groups = 3000;
    for (std::uint32_t k = 0; k < 3000; ++k) {
        // With inclusive ends this names all 3000 nodes, for every model. Together with the nodes
        // below, that asks for 3000 × 3000 = 9 million links at each of two levels, from about
        // 240,000 bytes of entries.
        s.nodeRanges.push_back({0, nodes - 1});
        s.models.push_back({{}, 1, 0, 0});
    }
    for (std::uint32_t i = 0; i < nodes; ++i) {
        s.nodes.push_back({0, groups - 1});
    }
    // Material 0 and name ids 2 and 3 are valid, as are the ranges, so the error expected below
    // has to come from the total and not from a bad entry.
    s.groups.assign(groups, {0, 0, 0, 0, 2, 3, 0});
    EXPECT_THROW(decode(t::bsmo(s), in), Error);
}
