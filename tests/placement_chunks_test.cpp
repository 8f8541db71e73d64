/*
 * Feeds hand-built bytes to the decoders of four chunk formats, bwst, bwwa, sptr and wgsd, and
 * checks the values, JSON and debug traces they give. Inputs are mostly tables laid out as entry
 * size, entry count and then the entries, so a case can break one rule at a time. sptr and wgsd
 * resolve their ids through a StringMap, which their tests fill directly instead of decoding a
 * bwst chunk. Malformed input must end in Error.
 */
#include "tests/support/Capture.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "varn/space/chunks/bwst.hpp"
#include "varn/space/chunks/bwwa.hpp"
#include "varn/space/chunks/sptr.hpp"
#include "varn/space/chunks/wgsd.hpp"
#include "varn/core/Error.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace varn;
using namespace varn::chunks;
namespace t = varn::test;

namespace {

MemoryStream streamOf(const std::string& bytes) {
    return MemoryStream(toBytes(bytes));
}

StringMap stringsOf(std::initializer_list<std::pair<const std::uint32_t, std::string>> items) {
    StringMap m;
    for (const auto& [id, text] : items) {
        m.assign(id, text);
    }
    return m;
}

std::string json(const std::function<void(JsonWriter&)>& write) {
    JsonWriter out;
    write(out);
    return out.take();
}

}  // namespace

TEST(Bwst, DecodesTexts) {
    // Id 5 comes twice: the later text replaces the first but keeps its place in the JSON, and the
    // empty text of id 2 stays in the map.
    MemoryStream f = streamOf(t::strings({{5, "b"}, {2, ""}, {5, "later"}, {9, "caf\xC3\xA9"}}, 16));
    StringMap m = bwst::get(f);
    EXPECT_EQ(json([&](JsonWriter& o) { bwst::toJSON(o, m); }), R"({"5": "later", "2": "", "9": "caf\u00e9"})");

    // The length of the text block must follow the table even when it is 0; the same empty table
    // without it is one of the inputs in Failures.
    MemoryStream empty = streamOf(t::table(12, {}) + t::u32le(0));
    EXPECT_TRUE(bwst::get(empty).empty());
}

TEST(Bwst, TextPastTheEndIsCutShort) {
    // The words are id, offset and length. The text block holds 3 bytes, so a text of length 100
    // from offset 1 is cut to the 2 bytes left.
    std::string entry = t::words({1, 1, 100});
    MemoryStream f = streamOf(t::table(12, {entry}) + t::u32le(3) + "xyz");
    EXPECT_EQ(bwst::get(f).at(1), "yz");
}

TEST(Bwst, Trace) {
    MemoryStream f = streamOf(t::strings({{255, "abc"}, {0x1A, "d"}}));
    EXPECT_EQ(t::captureStdout([&] { bwst::get(f, 1); }), "size  12\ncount 2\n000000FF abc\n0000001A d\n");
}

TEST(Bwst, Failures) {
    // In order: no bytes, no text block length, entries of 8 bytes where three words take 12, a
    // lead byte without its continuation, an encoded surrogate, and a count of 2 with one entry
    // present.
    for (const std::string& bytes :
         {std::string(), t::table(12, {}), t::table(8, {t::words({1, 0})}) + t::u32le(0), t::strings({{1, "\xC3("}}),
          t::strings({{1, "\xED\xA0\x80"}}), t::u32le(12) + t::u32le(2) + t::words({1, 0, 0})}) {
        MemoryStream f = streamOf(bytes);
        EXPECT_THROW(bwst::get(f), Error) << bytes.size();
    }
}

TEST(Bwwa, DecodesWater) {
    MemoryStream f = streamOf(t::bwwa({{{1, 2, 3}, 4, 5, 6}, {{-1, 0, 0}, 0.5f, 0.25f, 3.14f}}));
    auto water = bwwa::get(f);
    ASSERT_EQ(water.size(), 2u);
    EXPECT_EQ(water[1], (bwwa::Water{{-1, 0, 0}, 0.5f, 0.25f, 3.14f}));
    EXPECT_EQ(json([&](JsonWriter& o) { bwwa::toJSON(o, {water[0]}); }),
              R"([{"position": [1.0, 2.0, 3.0], "width": 4.0, "height": 5.0, "orientation": 6.0}])");
    // An entry size of 0 is accepted as long as there are no entries; with one entry, 20 bytes are
    // too few for the six floats, which take 24.
    MemoryStream empty = streamOf(t::table(0, {}));
    EXPECT_TRUE(bwwa::get(empty).empty());
    MemoryStream narrow = streamOf(t::table(20, {std::string(20, 'x')}));
    EXPECT_THROW(bwwa::get(narrow), Error);
}

TEST(Sptr, GroupsByNameAndDropsUnknownIds) {
    // Ids 1 and 3 share the text "oak", so their trees form one group with the matrices 0, 30 and
    // 40 in input order. Id 99 has no text, and its tree is dropped without an error.
    StringMap strings = stringsOf({{1, "oak"}, {2, "pine"}, {3, "oak"}});
    MemoryStream f = streamOf(
        t::sptr({{t::matrix(0), 1}, {t::matrix(10), 2}, {t::matrix(20), 99}, {t::matrix(30), 3}, {t::matrix(40), 1}}));
    sptr::Trees trees = sptr::get(f, strings);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees.begin()->key, "oak");
    const auto& oak = trees.at("oak");
    ASSERT_EQ(oak.size(), 3u);
    EXPECT_EQ(oak[0][0], 0);
    EXPECT_EQ(oak[1][0], 30);
    EXPECT_EQ(oak[2][15], 55);

    MemoryStream none = streamOf(t::sptr({{t::matrix(0), 7}}));
    EXPECT_TRUE(sptr::get(none, strings).empty());
    // Sixteen floats fill the 64 bytes and leave no room for the string id.
    MemoryStream narrow = streamOf(t::table(64, {t::floats(t::matrix(0))}));
    EXPECT_THROW(sptr::get(narrow, strings), Error);
}

TEST(Wgsd, DecodesDecalsWithTrace) {
    StringMap strings = stringsOf({{1, "d.dds"}, {2, "n.dds"}, {3, "x.dds"}});
    MemoryStream f = streamOf(
        t::wgsd({{0xA, t::matrix(1), 1, 2, 3, {2, 3}}, {0xB, t::matrix(2), 3, 3, 1, {1, 0xFFFF}}}, {{7, 8}, {9, 10}}));
    std::vector<wgsd::Decal> decals;
    EXPECT_EQ(t::captureStdout([&] { decals = wgsd::get(f, strings, 1); }),
              "d.dds\n0000000A ['00000002', '00000003']\nx.dds\n0000000B ['00000001', '0000FFFF']\n"
              "['00000007', '00000008']\n['00000009', '0000000A']\n");
    ASSERT_EQ(decals.size(), 2u);
    EXPECT_EQ(decals[1].matrix[0], 2);
    EXPECT_EQ(decals[1].extra, "d.dds");
    EXPECT_EQ(decals[1].int20, (std::vector<std::uint32_t>{1, 0xFFFF}));
    std::string text = json([&](JsonWriter& o) { wgsd::toJSON(o, {decals[1]}); });
    EXPECT_EQ(text.substr(0, 28), R"([{"matrix": [2.0, 3.0, 4.0, )");
    EXPECT_NE(
        text.find(R"("diffuse": "x.dds", "normal": "x.dds", "extra": "d.dds", "int0": 11, "int20+": [1, 65535]})"),
        std::string::npos);

    MemoryStream plain = streamOf(t::wgsd({{0xA, t::matrix(1), 1, 2, 3, {}}}));
    EXPECT_EQ(t::captureStdout([&] { decals = wgsd::get(plain, strings, 1); }), "d.dds\n0000000A []\n");
    EXPECT_TRUE(decals[0].int20.empty());
}

TEST(Wgsd, Failures) {
    StringMap strings = stringsOf({{1, "d.dds"}});
    // A valid entry takes 80 bytes: 4 for int0, 64 for the matrix and 12 for the texture ids. Id 1
    // is known, so the table cases below fail for their layout alone. Unlike in sptr, an unknown
    // id is an error here.
    std::string decal = t::u32le(0) + t::floats(t::matrix(0)) + t::words({1, 1, 1});
    for (const std::string& bytes : {
             std::string(), t::table(80, {decal}),                // no second table
             t::table(76, {decal.substr(0, 76)}) + t::table({}),  // entry too short
             t::table(82, {decal + "xx"}) + t::table({}),         // not a multiple of 4
             t::table(80, {decal}) + t::table(6, {"abcdef"}),     // second table not a multiple of 4
             t::wgsd({{0, t::matrix(0), 1, 2, 1, {}}}),           // unknown texture id
         }) {
        MemoryStream f = streamOf(bytes);
        EXPECT_THROW(wgsd::get(f, strings), Error) << bytes.size();
    }
    MemoryStream empty = streamOf(t::table({}) + t::table({}));
    EXPECT_TRUE(wgsd::get(empty, strings).empty());
}
