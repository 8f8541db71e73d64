#include "varn/space/chunks/bwsg.hpp"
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

bwsg::Geometries decode(const std::string& bytes, int debug = 0) {
    MemoryStream f(toBytes(bytes));
    return bwsg::get(f, debug);
}

// std::get throws std::bad_variant_access when the block was decoded as raw Bytes, so calling this
// also checks that the stride gave a vertex block.
const std::vector<bwsg::vertice>& verts(const bwsg::Block& b) {
    return std::get<std::vector<bwsg::vertice>>(b.data);
}

const std::vector<std::pair<std::uint32_t, std::string>> names = {{1, "g"}, {2, "h"}, {3, "type"}};

// The fields differ so that a value read from the wrong place shows: vertex(10) has x 10, y 11 and
// z 12, and its index and weight bytes run from 1 to 8.
t::VertexRow vertex(float base) {
    t::VertexRow v{base, base + 1, base + 2, 0x11, 0.5f, 0.25f, 0x22, 0x33, {1, 2, 3}, {4, 5, 6}, {7, 8}};
    return v;
}

}  // namespace

TEST(Bwsg, StridesDecodeTheirLayouts) {
    struct Case {
        std::uint32_t stride;
        bool tangents;
        std::array<std::uint8_t, 8> indexes;  // index 1-3, indexB 1-3, weight 1-2
    };
    // Each stride extends the one before: 24 bytes are 12 of position, 4 of n and 8 of uv; 32 adds
    // the words t and bn; 37 adds three indexes and two weights; 40 adds the three indexB bytes.
    // Fields that a layout lacks stay 0.
    for (const Case& c : std::initializer_list<Case>{{24, false, {}},
                                                     {32, true, {}},
                                                     {37, true, {1, 2, 3, 0, 0, 0, 7, 8}},
                                                     {40, true, {1, 2, 3, 4, 5, 6, 7, 8}}}) {
        // The second of two vertices is checked, since a wrong stride would leave the first one
        // intact but shift the second.
        std::string data = t::vertices(c.stride, {vertex(1), vertex(10)});
        // A geometry row holds name id, first block, end block, vertex count and type id; a block
        // row holds type, stride, size, segment and offset in that segment.
        auto g = decode(t::bwsg(names, {{1, 0, 1, 2, 3}}, {{0, c.stride, std::uint32_t(data.size()), 0, 0}}, {data}));
        const auto& v = verts(g.at("g").blocks.at(0));
        ASSERT_EQ(v.size(), 2u) << c.stride;
        EXPECT_EQ(v[1].x, 10);
        EXPECT_EQ(v[1].z, 12);
        EXPECT_EQ(v[1].n, 0x11u);
        EXPECT_EQ(v[1].v, 0.25f);
        EXPECT_EQ(v[1].t, c.tangents ? std::optional<std::uint32_t>(0x22) : std::nullopt) << c.stride;
        EXPECT_EQ(v[1].bn, c.tangents ? std::optional<std::uint32_t>(0x33) : std::nullopt);
        std::array<std::uint8_t, 8> got = {v[1].index_1,  v[1].index_2,  v[1].index_3,  v[1].indexB_1,
                                           v[1].indexB_2, v[1].indexB_3, v[1].weight_1, v[1].weight_2};
        EXPECT_EQ(got, c.indexes) << c.stride;
    }
}

TEST(Bwsg, VertexJson) {
    std::string data = t::vertices(24, {vertex(1)});
    auto g = decode(t::bwsg(names, {{1, 0, 1, 1, 3}}, {{0, 24, 24, 0, 0}}, {data}));
    // The packed n prints as a decimal integer, 0x11 as 17, and the words a stride of 24 lacks
    // print as null.
    EXPECT_EQ(verts(g.at("g").blocks[0])[0].toJSON(),
              R"({"x": 1.0, "y": 2.0, "z": 3.0, "u": 0.5, "v": 0.25, "n": 17, "t": null, "bn": null})");
}

TEST(Bwsg, BlockRangeIsHalfOpen) {
    std::vector<t::BlockRow> blocks;
    for (std::uint32_t b = 0; b < 5; ++b) {
        // Block b starts at offset b and has type b + 1, so both the type and the bytes reveal
        // which block was picked.
        blocks.push_back({b + 1, 0, 2, 0, b});  // raw blocks of two bytes, overlapping
    }
    // Range 2 to 4 takes blocks 2 and 3, with types 3 and 4; block 3 holds the two bytes at offset
    // 3, "de". Range 3 to 3 is empty, but its geometry is still listed.
    auto g = decode(t::bwsg(names, {{1, 2, 4, 0, 3}, {2, 3, 3, 0, 3}}, blocks, {"abcdef"}));
    const auto& gb = g.at("g").blocks;
    ASSERT_EQ(gb.size(), 2u);
    EXPECT_EQ(gb[0].type, 3u);
    EXPECT_EQ(gb[1].type, 4u);
    EXPECT_EQ(std::get<Bytes>(gb[1].data), toBytes("de"));
    EXPECT_TRUE(g.at("h").blocks.empty());
}

TEST(Bwsg, SegmentsAndRawBlocks) {
    // Block 1 lies in segment 1, which starts after the 3 bytes of segment 0; two geometries share block 1.
    auto g = decode(
        t::bwsg(names, {{1, 0, 2, 0, 3}, {2, 1, 2, 0, 3}}, {{5, 0, 3, 0, 0}, {1, 0, 4, 1, 1}}, {"abc", "defgh"}));
    EXPECT_EQ(std::get<Bytes>(g.at("g").blocks[0].data), toBytes("abc"));
    EXPECT_EQ(std::get<Bytes>(g.at("g").blocks[1].data), toBytes("efgh"));
    EXPECT_EQ(g.at("h").blocks[0], g.at("g").blocks[1]);
    // A raw block running past the chunk keeps what is there.
    auto cut = decode(t::bwsg(names, {{1, 0, 1, 0, 3}}, {{1, 0, 10, 0, 1}}, {"abc"}));
    EXPECT_EQ(std::get<Bytes>(cut.at("g").blocks[0].data), toBytes("bc"));
}

TEST(Bwsg, LaterGeometryOfSameNameWinsAndIdsAreOwn) {
    // Both rows have name id 7, so the second, with vertex count 2, replaces the first.
    auto g = decode(t::bwsg({{7, "same"}, {3, "t"}}, {{7, 0, 0, 1, 3}, {7, 0, 0, 2, 3}}, {}, {}));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g.at("same").vertex_count, 2u);
    EXPECT_EQ(g.at("same").type, "t");
    // A stride-32 block with vertex count 0 holds no vertices.
    auto empty = decode(t::bwsg(names, {{1, 0, 1, 0, 3}}, {{0, 32, 0, 0, 0}}, {""}));
    EXPECT_TRUE(verts(empty.at("g").blocks[0]).empty());
}

TEST(Bwsg, Failures) {
    std::string data = t::vertices(32, {vertex(1)});
    std::uint32_t size = std::uint32_t(data.size());
    std::string strings = t::strings(names);
    // In the input marked too short, two vertices of 32 bytes need 64 but the block has 32; in the
    // next, a 32-byte block at offset 8 would end at 40. A vertex block that runs out is an error,
    // unlike the raw block cut short in SegmentsAndRawBlocks.
    for (const std::string& bytes : {
             std::string(),
             strings,                                                                         // no geometry table
             t::bwsg(names, {{9, 0, 0, 1, 3}}, {}, {}),                                       // unknown name id
             t::bwsg(names, {{1, 0, 0, 1, 9}}, {}, {}),                                       // unknown type id
             t::bwsg(names, {{1, 0, 2, 1, 3}}, {{0, 32, size, 0, 0}}, {data}),                // range past blocks
             t::bwsg(names, {{1, 0, 1, 1, 3}}, {{0, 32, size, 1, 0}}, {data}),                // segment past table
             t::bwsg(names, {{1, 0, 1, 2, 3}}, {{0, 32, size, 0, 0}}, {data}),                // block too short
             t::bwsg(names, {{1, 0, 1, 1, 3}}, {{0, 32, size, 0, 8}}, {data}),                // runs past the chunk
             t::bwsg({{1, "\xFF"}}, {}, {}, {}),                                              // not UTF-8
             strings + t::table(16, {t::words({1, 0, 0, 0})}) + t::table({}) + t::table({}),  // geometry entry short
             strings + t::table({}) + t::table(16, {std::string(16, '\0')}) + t::table({}),   // block entry not 20
             strings + t::table({}) + t::table({}) + t::table(8, {std::string(8, '\0')}),     // segment entry not 4
             t::table(12, {}) + t::u32le(100),                                                // data size past end
         }) {
        // Only Error counts as a refusal: another exception type escapes the handler and fails the
        // test. The message is printed, not compared.
        try {
            decode(bytes);
            ADD_FAILURE();
        } catch (const Error& e) {
            std::printf("%s\n", e.what());
        }
    }
}

TEST(Bwsg, RepeatedBlockListsAreBounded) {
    // 2000 geometries each copying one 64 KB block would take 128 MB from a chunk of about 100 KB.
    std::vector<t::GeometryRow> geometries(2000, {1, 0, 1, 0, 3});
    // The geometry rows take 2000 * 20 = 40000 bytes and the block 65536, while the copies would
    // need 2000 * 65536 = 131072000.
    std::string bytes = t::bwsg(names, geometries, {{1, 0, 65536, 0, 0}}, {std::string(65536, 'x')});
    EXPECT_THROW(decode(bytes), Error);
    // Twenty copies, 1310720 bytes, stay within the limit, so repeating a block is not refused as
    // such. The rows share one name, hence one geometry.
    geometries.resize(20);
    EXPECT_EQ(decode(t::bwsg(names, geometries, {{1, 0, 65536, 0, 0}}, {std::string(65536, 'x')})).size(), 1u);
}

TEST(Bwsg, DebugDumpsStayInVerticesFolder) {
    t::WorkingFolder folder("bwsg");
    // Running one level down makes a name such as "../escape", joined to the vertices folder, land
    // in work, where the checks below look for it.
    std::filesystem::create_directories("work");
    std::filesystem::current_path("work");
    std::string data = t::vertices(24, {vertex(1)});
    std::string bytes = t::bwsg({{1, "sub/dir/g.vertices"}, {2, "../escape"}, {3, "/abs"}, {4, "t"}, {5, "a/../../b"}},
                                {{1, 0, 2, 1, 4}, {2, 0, 1, 1, 4}, {3, 0, 1, 1, 4}, {5, 0, 1, 1, 4}},
                                {{0, 24, 24, 0, 0}, {1, 0, 4, 1, 0}}, {data, "idx!"});
    std::string trace = t::captureStdout([&] { decode(bytes, 1); });
    bool dumped = std::filesystem::exists("vertices/sub/dir/g.vertices");
    Bytes dump = dumped ? readFile("vertices/sub/dir/g.vertices") : Bytes{};
    bool escaped = std::filesystem::exists("escape") || std::filesystem::exists("b") || std::filesystem::exists("/abs");
    EXPECT_EQ(trace, "size  12\ncount 5\n");
    EXPECT_TRUE(dumped);
    // Both blocks of the geometry go into one file in order, the vertex block as its undecoded 24
    // bytes.
    EXPECT_EQ(dump, toBytes(data + "idx!"));
    EXPECT_FALSE(escaped);
    // "a/../b" would stay inside the folder, yet it is refused: a ".." component is enough. The
    // dots in "a..b/c" belong to a longer component and pass.
    for (const char* bad : {"", "..", "/x", "a/..", "a/../b", "dir/", "."}) {
        EXPECT_FALSE(bwsg::safe_dump_name(bad)) << bad;
    }
    EXPECT_TRUE(bwsg::safe_dump_name("a..b/c"));
}
