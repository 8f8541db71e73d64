/*
 * Builds two kinds of binary chunk in memory, runs `bsma::get` and `bsmi::get` over them, and
 * checks values, JSON, trace text and refusals. Material bytes, from `t::bsma` or from hand-joined
 * tables, go through `materials()`, which supplies the fixed strings of `names()`, and `json()`
 * renders one result for comparison. Matrix tests open their own `MemoryStream`, since that reader
 * takes no strings. The tests share no state, so they can run in any order.
 */
#include "tests/support/Capture.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/space/chunks/bsma.hpp"
#include "varn/space/chunks/bsmi.hpp"

#include <gtest/gtest.h>

using namespace varn;
using namespace varn::chunks;
namespace t = varn::test;

namespace {

// Id 9 must stay unassigned, because the failure cases use it as the unknown id.
StringMap names() {
    StringMap m;
    for (const auto& [id, text] : std::initializer_list<std::pair<std::uint32_t, const char*>>{
             {1, "fx/a.fx"}, {2, "flag"}, {3, "real"}, {4, "vec"}, {5, "tex"}, {6, "maps/a.dds"}, {7, "raw"}}) {
        m.assign(id, text);
    }
    return m;
}

bsma::Materials materials(const std::string& bytes, int debug = 0) {
    MemoryStream f(toBytes(bytes));
    return bsma::get(f, names(), debug);
}

std::string json(const bsma::Material& m) {
    JsonWriter out;
    bsma::toJSON(out, m);
    return out.take();
}

}  // namespace

TEST(Bsma, PropertyRunsAndValueTypes) {
    // A row is name id, value type, raw word. Type 1 is a flag where non-zero is true, 2 the bits
    // of a float, 3 a plain integer (0xDEAD prints as 57005), 5 an index into the vector table and
    // 6 a string id.
    std::vector<t::PropertyRow> props = {{2, 1, 0}, {2, 1, 7},      {3, 2, t::floatBits(0.5f)}, {4, 5, 1},
                                         {5, 6, 6}, {7, 3, 0xDEAD}, {3, 2, t::floatBits(2)}};
    // A material row is effect index, first property, last property, with the last included: {0,
    // 0, 6} takes seven properties, and {0xFFFFFFFF, 3, 5} takes vec, tex and raw and has no
    // effect.
    auto m = materials(t::bsma({{0, 0, 6}, {0xFFFFFFFF, 3, 5}, {0, 5, 3}, {0, 0xFFFFFFFF, 2}, {0, 1, 0xFFFFFFFF}}, {1},
                               props, {{9, 8}, {1, 2}}));
    ASSERT_EQ(m.size(), 5u);
    // Later properties of the same name win and keep the first place; the vector comes from the vector table.
    EXPECT_EQ(json(*m[0]),
              R"({"properties": {"flag": true, "real": 2.0, "vec": [1.0, 2.0], "tex": "maps/a.dds", "raw": 57005}, )"
              R"("fx": "fx/a.fx"})");
    EXPECT_EQ(json(*m[1]), R"({"properties": {"vec": [1.0, 2.0], "tex": "maps/a.dds", "raw": 57005}})");
    // A first index above the last (5 to 3), or 0xFFFFFFFF at either end, means an empty run and
    // not an error.
    for (std::size_t i : {2, 3, 4}) {
        EXPECT_TRUE(m[i]->properties.empty()) << i;
    }
    EXPECT_EQ(std::get<bool>(materials(t::bsma({{0xFFFFFFFF, 0, 0}}, {}, {{2, 1, 0}}))[0]->properties.at("flag")),
              false);
}

// Vector indices are looked up as a material's run is walked, so 99 does no harm outside the run 0
// to 0. Name and text ids differ: the failure cases reject unknown ones even with no material.
TEST(Bsma, UnreachedVectorIndexIsNeverResolved) {
    auto m = materials(t::bsma({{0xFFFFFFFF, 0, 0}}, {}, {{2, 1, 1}, {4, 5, 99}}));
    EXPECT_EQ(m[0]->properties.size(), 1u);
}

// The five tables give four size and count pairs, as none of size 4 appears for the effect table.
// The 8 is a vector of two floats.
TEST(Bsma, Trace) {
    std::string trace = t::captureStdout([] { materials(t::bsma({{0, 0, 0}}, {1}, {{2, 1, 1}}, {{1, 2}}), 1); });
    EXPECT_EQ(trace, "size  12\ncount 1\nsize  12\ncount 1\nsize  0\ncount 0\nsize  8\ncount 1\n");
}

TEST(Bsma, Failures) {
    std::string props = t::table(12, {t::words({2, 1, 1})});
    std::string tail = t::table({}) + t::table({});
    for (const std::string& bytes : {
             std::string(),
             t::table(12, {t::words({0, 0, 0})}),                                                  // no effect table
             t::table(8, {t::words({0, 0})}) + t::table({}) + t::table({}) + tail,                 // material too short
             t::table(12, {}) + t::table(8, {t::words({1, 1})}) + t::table({}) + tail,             // effect not 4 bytes
             t::table(12, {}) + t::table(4, {t::u32le(9)}) + t::table({}) + tail,                  // unknown effect id
             t::table(12, {}) + t::table({}) + t::table(16, {t::words({3, 2, 0, 0})}) + tail,      // real, 16 bytes
             t::table(12, {}) + t::table({}) + t::table(14, {t::words({2, 1, 1}) + "xx"}) + tail,  // not words
             t::bsma({}, {}, {{9, 1, 1}}),                           // unknown property name
             t::bsma({}, {}, {{5, 6, 9}}),                           // unknown text id
             t::bsma({{1, 0xFFFFFFFF, 0xFFFFFFFF}}, {1}, {}),        // effect index past table
             t::bsma({{0xFFFFFFFF, 0, 1}}, {}, {{2, 1, 1}}),         // property past table
             t::bsma({{0xFFFFFFFF, 0, 0}}, {}, {{4, 5, 1}}, {{1}}),  // vector past table
             t::table(12, {}) + t::table({}) + t::table({}) + t::table(6, {"abcdef"}) + t::table({}),
         }) {
        EXPECT_THROW(materials(bytes), Error) << bytes.size();
    }
}

TEST(Bsma, RepeatedRunsAreBounded) {
    // Each run spans 6000 properties, so 6000 materials ask for 36,000,000 visits from two tables
    // of 72,000 bytes each. That must be refused, while ten such materials, 60,000 visits, must
    // pass.
    std::vector<t::MaterialRow> all(6000, {0xFFFFFFFF, 0, 5999});
    std::vector<t::PropertyRow> props(6000, {7, 3, 1});
    EXPECT_THROW(materials(t::bsma(all, {}, props)), Error);
    all.resize(10);
    EXPECT_EQ(materials(t::bsma(all, {}, props)).size(), 10u);
}

TEST(Bsmi, AssignsMatricesToModels) {
    // Matrix i belongs to the model number at place i: 7 gets the first two in order, and the
    // third, which has no number, is dropped.
    MemoryStream f(toBytes(t::bsmi({t::matrix(0), t::matrix(10), t::matrix(20)}, {7, 7})));
    auto m = bsmi::get(f);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at(7).size(), 2u);
    EXPECT_EQ(m.at(7)[1][0], 10);
    EXPECT_FALSE(m.contains(0));
    JsonWriter out;
    bsmi::toJSON(out, m);
    EXPECT_EQ(out.str().substr(0, 20), R"({"7": [[0.0, 1.0, 2.)");
}

// Positions count an 8-byte header per table: 8 + 64 = 72, 72 + 8 + 4 = 84, 84 + 8 + 4 = 96, then
// 8 for each empty table. Level 2 adds the rows as hexadecimal words, so 1.0 shows as 3F800000.
TEST(Bsmi, TraceLevels) {
    std::string bytes = t::table(64, {t::floats(t::matrix(0))}) + t::table(4, {t::u32le(0xAB)}) +
                        t::table(4, {t::u32le(3)}) + t::table({}) + t::table({}) + t::table({});
    std::string one = t::captureStdout([&] {
        MemoryStream f(toBytes(bytes));
        bsmi::get(f, 1);
    });
    EXPECT_EQ(one,
              "=== TABLE Matrices ===\nposition 0\nsize 64\ncount 1\n"
              "=== TABLE Table 2 ===\nposition 72\nsize 4\ncount 1\n"
              "=== TABLE Assigned models ===\nposition 84\nsize 4\ncount 1\n"
              "=== TABLE Table 4 ===\nposition 96\nsize 0\ncount 0\n"
              "=== TABLE Table 5 ===\nposition 104\nsize 0\ncount 0\n"
              "=== TABLE Table 6 ===\nposition 112\nsize 0\ncount 0\n");
    std::string two = t::captureStdout([&] {
        MemoryStream f(toBytes(bytes));
        bsmi::get(f, 2);
    });
    EXPECT_NE(two.find("count 1\n['00000000', '3F800000', '40000000', "), std::string::npos);
    EXPECT_NE(two.find("=== TABLE Table 2 ===\nposition 72\nsize 4\ncount 1\n['000000AB']\n"), std::string::npos);
    EXPECT_NE(two.find("count 1\n['00000003']\n=== TABLE Table 4"), std::string::npos);
}

TEST(Bsmi, Failures) {
    std::string rest = t::table({}) + t::table({}) + t::table({});
    for (const std::string& bytes : {
             std::string(), t::table(64, {t::floats(t::matrix(0))}),                      // no table 2
             t::table(60, {std::string(60, '\0')}) + t::table({}) + t::table({}) + rest,  // matrix size
             t::table(64, {t::floats(t::matrix(0))}) + t::table({}) + t::table(8, {t::words({0, 0})}) + rest,
             t::bsmi({t::matrix(0)}, {1, 2}),  // too many
             t::bsmi({}, {}).substr(0, 44),    // cut short
         }) {
        MemoryStream f(toBytes(bytes));
        EXPECT_THROW(bsmi::get(f), Error) << bytes.size();
    }
    // Fewer model numbers than matrices are allowed; more, as in the case above with one matrix
    // and two numbers, are an error.
    MemoryStream fewer(toBytes(t::bsmi({t::matrix(0), t::matrix(1)}, {4})));
    EXPECT_EQ(bsmi::get(fewer).at(4).size(), 1u);
}
