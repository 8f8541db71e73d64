// The primitives container and its binary sections: section table, index and stream sections, vertex formats.
#include "tests/support/Capture.hpp"
#include "tests/support/ModelFiles.hpp"
#include "varn/model/ModelForms.hpp"
#include "varn/core/Error.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace varn;
using namespace varn::test;

namespace {

MemoryStream stream(const std::string& bytes, std::string name = "m.primitives") {
    return MemoryStream(toBytes(bytes), std::move(name));
}

}  // namespace

// Sections start at byte 4 and are padded to 4 bytes: "five" ends at 9, so the next starts at 12,
// and "three" starts at 20. The trace prints these positions in hexadecimal, as C and 14.
TEST(Sections, TablePlacesSectionsByOrderAndPadding) {
    std::string file = primitivesFile({{"five", "12345"}, {"eight.xx", "12345678"}, {"three", "abc"}});
    MemoryStream s = stream(file);
    OrderedMap<std::string, Section> sections;
    std::string trace = varn::test::captureStdout([&] { sections = ModelReader(true).readSections(s); });
    EXPECT_EQ(trace, "== SECTIONS\nfive position 4 size 5\neight.xx position C size 8\nthree position 14 size 3\n");
    ASSERT_EQ(sections.size(), 3u);
    std::vector<std::string> contents;
    for (auto& entry : sections) {
        contents.push_back(std::string(asText(entry.value.data->view())));
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"12345", "12345678", "abc"}));
    EXPECT_EQ(sections.at("three").position, 20u);
    EXPECT_EQ(sections.at("three").size, 3u);
    // The same stream is read a second time without a rewind, so `readSections` must find the
    // table wherever the first read left the position.
    EXPECT_EQ(varn::test::captureStdout([&] { ModelReader().readSections(s); }), "");
}

TEST(Sections, EmptyTableAndRepeatedNames) {
    MemoryStream empty = stream(std::string(4, '\0') + std::string("\0\0\0\0", 4));
    EXPECT_EQ(ModelReader().readSections(empty).size(), 0u);

    // A repeated name replaces the earlier entry, which keeps its place.
    MemoryStream s = stream(primitivesFile({{"a", "1111"}, {"b", "22"}, {"a", "33"}}));
    // Positions add up over the replaced entry too: 4 for the first "a", 8 for "b", and 12 for the
    // second "a" after two padding bytes.
    OrderedMap<std::string, Section> sections = ModelReader().readSections(s);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections.begin()->key, "a");
    EXPECT_EQ(asText(sections.at("a").data->view()), "33");
    EXPECT_EQ(sections.at("a").position, 12u);
}

TEST(Sections, SectionBeyondTheEndGetsTheBytesThatExist) {
    std::string file = primitivesFile({{"a", "1234"}});
    // Byte 8 follows the 4-byte file head and the four data bytes, and an entry opens with its
    // size. The file has 40 bytes, so the 64 asked for from position 4 shrink to the 36 that are
    // left, table included.
    file[8 + 0] = '\x40';  // the size field of the only entry: 0x40 bytes
    MemoryStream s = stream(file);
    OrderedMap<std::string, Section> sections = ModelReader().readSections(s);
    EXPECT_EQ(sections.at("a").data->size(), file.size() - 4);
}

TEST(Sections, Failures) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    std::string bad = primitivesFile({{"ab", "1234"}});
    // The name is padded to 4 bytes and the table length takes the last 4, which puts the name's
    // start 8 from the end.
    bad[bad.size() - 8] = '\xFF';  // the name's first byte
    // In the last case the 6 bytes left are two of the name and four of the table length: a name
    // is bounded by the end of the stream, not by the end of the table.
    const Case cases[] = {
        {"ab", "m.primitives: offset 0x0: too short for a primitives file (2 bytes): no section table length"},
        {std::string("\0\0\0\0\x10\0\0\0", 8), "section table length 0x10 points before the start of the file"},
        {bad, "section name is not valid UTF-8"},
        {std::string(4, '\0') + std::string(20, '\0') + std::string("\x40\0\0\0", 4) + "ab" +
             std::string("\x1A\0\0\0", 4),
         "section name: truncated (64 bytes needed, 6 left)"},
    };
    for (const Case& c : cases) {
        MemoryStream s = stream(c.bytes);
        EXPECT_NE(varn::test::errorText([&] { ModelReader().readSections(s); }).find(c.message), std::string::npos)
            << varn::test::errorText([&] { ModelReader().readSections(s); });
    }
}

TEST(Indices, WidthsOrderAndGroups) {
    struct Case {
        std::string format;
        std::size_t width;
    };
    // Among these names the exact "list32" alone gives 4-byte indices; the empty name, "list16"
    // and upper-case "LIST32" are read as 2-byte.
    for (const Case& c : {Case{"list", 2}, Case{"", 2}, Case{"list32", 4}, Case{"list16", 2}, Case{"LIST32", 2}}) {
        MemoryStream s = stream(indexSection(c.format, {0, 1, 2, 3, 4, 5}, {{0, 2, 0, 4}, {6, 1, 10, 3}}));
        IndexList list;
        std::string trace = varn::test::captureStdout([&] { list = ModelReader(true).readIndices(s); });
        EXPECT_EQ(trace,
                  "== INDICES\ngroups 2 indices 6 stride " + std::to_string(c.width) + " type " + c.format + "\n");
        // Each triangle is reversed, 0 1 2 to 2 1 0, while the order of the triangles stays.
        // Groups gain their place in the table as first field.
        EXPECT_EQ(list.indices, (std::vector<std::uint32_t>{2, 1, 0, 5, 4, 3}));
        EXPECT_EQ(list.groups, (std::vector<GroupRange>{{0, 0, 2, 0, 4}, {1, 6, 1, 10, 3}}));
        EXPECT_TRUE(s.atEnd());
    }
    // 32-bit indices keep their full range.
    MemoryStream wide = stream(indexSection("list32", {70000, 1, 0x12345678}, {}));
    EXPECT_EQ(ModelReader().readIndices(wide).indices, (std::vector<std::uint32_t>{0x12345678, 1, 70000}));
}

TEST(Indices, TrailingIndicesAreNotSkippedAndInvalidFormatBytesDrop) {
    // Four indices: one triangle, then the group table starts at the fourth index.
    std::string withGroup = nameField("list") + std::string("\x04\0\0\0\x01\0\0\0", 8);
    for (int i : {0, 1, 2, 9}) {
        withGroup += static_cast<char>(i);
        withGroup += '\0';
    }
    // The group is read from the fourth index on, two bytes early: 09 00 with two of these zeros
    // gives startIndex 9, and the next four bytes, 00 00 02 00, give a count of 0x20000.
    withGroup += std::string("\0\0\0\0\x02\0\0\0\0\0\0\0\0\0", 14);
    MemoryStream s = stream(withGroup);
    IndexList list = ModelReader().readIndices(s);
    EXPECT_EQ(list.indices, (std::vector<std::uint32_t>{2, 1, 0}));
    ASSERT_EQ(list.groups.size(), 1u);
    EXPECT_EQ(list.groups[0].startIndex, 9u);
    EXPECT_EQ(list.groups[0].primitivesCount, 0x20000u);

    std::string odd32 = indexSection("list32", {0, 1, 2}, {});
    // The type name lies in a fixed 64-byte field, so one padding byte goes out for the byte put
    // in and the counts stay in place. The bad byte is dropped and "list32" still matches, whereas
    // stream and vertex types with such a byte fail.
    odd32.insert(4, "\xFF");
    odd32.erase(64, 1);
    MemoryStream odd = stream(odd32);
    EXPECT_EQ(varn::test::captureStdout([&] { ModelReader(true).readIndices(odd); }),
              "== INDICES\ngroups 0 indices 3 stride 4 type list32\n");
}

TEST(Indices, TruncationFailsWithTheSectionOffset) {
    // 64 bytes of name, 8 of counts and 12 of indices put the group table at 84, or 0x54, and the
    // cut leaves 8 of its 16 bytes. The error gives the table's start, not the place where the
    // bytes end.
    MemoryStream s = stream(indexSection("list32", {0, 1, 2}, {{0, 1, 0, 3}}).substr(0, 72 + 12 + 8));
    EXPECT_EQ(varn::test::errorText([&] { ModelReader().readIndices(s); }),
              "m.primitives: offset 0x54: group table: truncated (16 bytes needed, 8 left)");
}

TEST(Streams, KindsAndHeaders) {
    std::string colourBody = "\x01\x02\x03\x04\x05\x06\x07\x08";
    struct Case {
        std::string section;
        std::string trace;
        std::string kind;
        std::size_t colours;
        std::size_t uv2;
    };
    std::string uvBody;
    putF32(uvBody, 0.5f);
    putF32(uvBody, -2.0f);
    // A BPVS type is followed by a second name, which becomes the kind; without that prefix the
    // type itself is the kind. Matching is exact, so "tangents" and "colours" yield no entries,
    // and their counts of 99 and 5 over an empty body are no error.
    const Case cases[] = {
        {streamSection("BPVScolour", "colour", 2, colourBody), "stream type (BPVScolour colour) count 2", "colour", 2,
         0},
        {streamSection("colour", std::nullopt, 2, colourBody), "stream type (colour none) count 2", "colour", 2, 0},
        {streamSection("BPVSuv2", "set3/uv2pc", 1, uvBody), "stream type (BPVSuv2 set3/uv2pc) count 1", "set3/uv2pc", 0,
         1},
        {streamSection("uv2", std::nullopt, 1, uvBody), "stream type (uv2 none) count 1", "uv2", 0, 1},
        {streamSection("BPVSother", "tangents", 99, ""), "stream type (BPVSother tangents) count 99", "tangents", 0, 0},
        {streamSection("colours", std::nullopt, 5, ""), "stream type (colours none) count 5", "colours", 0, 0},
    };
    for (const Case& c : cases) {
        MemoryStream s = stream(c.section);
        StreamData data;
        EXPECT_EQ(varn::test::captureStdout([&] { data = ModelReader(true).readStream(s); }),
                  "== STREAM\n" + c.trace + "\n");
        EXPECT_EQ(data.kind, c.kind);
        EXPECT_EQ(data.colours.size(), c.colours);
        EXPECT_EQ(data.uv2.size(), c.uv2);
    }
    MemoryStream s = stream(cases[0].section);
    EXPECT_EQ(ModelReader().readStream(s).colours[1], (std::array<std::uint8_t, 4>{5, 6, 7, 8}));
    // The second coordinate comes out as stored, -2, and not as 1 - v as in the vertex formats
    // below.
    MemoryStream u = stream(cases[2].section);
    EXPECT_EQ(ModelReader().readStream(u).uv2[0], (std::array<double, 2>{0.5, -2.0}));
}

TEST(Streams, Failures) {
    // 0xC3 opens a two-byte UTF-8 sequence, which the "o" after it cannot complete.
    MemoryStream bad = stream(streamSection("col\xC3our", std::nullopt, 0, ""));
    EXPECT_NE(varn::test::errorText([&] { ModelReader().readStream(bad); }).find("stream type is not valid UTF-8"),
              std::string::npos);
    MemoryStream shortSection = stream(streamSection("colour", std::nullopt, 3, "12345678"));
    EXPECT_NE(varn::test::errorText([&] { ModelReader().readStream(shortSection); }).find("colour entries: truncated"),
              std::string::npos);
}

TEST(Normals, BothPackings) {
    using N = std::array<double, 3>;
    // In the new packing a byte b gives (b - 128) / 127 from 128 up and (b - 127) / 127 below, so
    // 0 is -1 and 255 is 1. The last two components trade places: the 200 packed third comes out
    // second, as 72 / 127. The top byte, here 0xAB, is ignored.
    EXPECT_EQ(unpackNormal(packNormalNew(255, 128, 0), true), (N{1, -1, 0}));
    EXPECT_EQ(unpackNormal(packNormalNew(127, 128, 200) | 0xAB000000u, true), (N{-0.0, 72.0 / 127, 0}));
    // Byte 127 yields -0.0 and 128 yields 0.0. They compare equal, so the sign needs its own
    // check.
    EXPECT_TRUE(std::signbit(unpackNormal(packNormalNew(127, 128, 128), true)[0]));
    EXPECT_FALSE(std::signbit(unpackNormal(packNormalNew(128, 128, 128), true)[0]));
    EXPECT_EQ(unpackNormal(packNormalNew(0, 64, 191), true), (N{-1, 63.0 / 127, -63.0 / 127}));

    EXPECT_EQ(unpackNormal(packNormalOld(1023, 0, 511), false), (N{1, 1, 0}));
    // The old packing has signed fields of 11, 11 and 10 bits, divided by 1023, 1023 and 511. The
    // lowest values are not clamped: 1024 stands for -1024 and gives a little less than -1, while
    // 2047 stands for -1.
    EXPECT_EQ(unpackNormal(packNormalOld(1024, 2047, 512), false), (N{-1024.0 / 1023, -512.0 / 511, -1.0 / 1023}));
    EXPECT_EQ(unpackNormal(packNormalOld(2047, 1024, 1023), false), (N{-1.0 / 1023, -1.0 / 511, -1024.0 / 1023}));
}

TEST(VertexFormats, DecodeEveryFormat) {
    StoredVertex stored;
    stored.position = {1, 2, 3};
    stored.uv = {0.25f, 0.25f};
    stored.bones = {3, 6, 10};
    stored.bones2 = {7, 8, 9};
    stored.weights = {255, 0};
    stored.tangent = 0xDEADBEEF;
    stored.binormal = 0x01020304;
    using A3 = std::array<double, 3>;
    using I3 = std::array<std::uint8_t, 3>;
    struct Case {
        std::string format;
        std::uint32_t size;
        std::uint32_t normal;
        Vertex expected;
    };
    auto vertex = [](A3 position, A3 normal, bool tb, std::optional<I3> index, std::optional<I3> index2,
                     std::optional<A3> weight) {
        Vertex v;
        v.position = position;
        v.normal = normal;
        v.uv = std::array<double, 2>{0.25, 0.75};
        v.index = index;
        v.index2 = index2;
        v.weight = weight;
        if (tb) {
            v.tangent = 0xDEADBEEF;
            v.binormal = 0x01020304;
        }
        return v;
    };
    const std::uint32_t oldNormal = packNormalOld(1023, 0, 511);
    const std::uint32_t newNormal = packNormalNew(255, 128, 0);
    const Case cases[] = {
        {"xyznuv", 24, oldNormal, vertex({1, 3, 2}, {1, 1, 0}, false, {}, {}, {})},
        {"xyznuvtb", 32, oldNormal, vertex({1, 3, 2}, {1, 1, 0}, true, {}, {}, {})},
        // Skinned sets store their third axis mirrored: the normal takes the position's negation, so that it
        // points the way the triangles face.
        {"xyznuviiiwwtb", 37, oldNormal, vertex({1, -3, 2}, {1, -1, 0}, true, I3{1, 2, 3}, {}, A3{1, 0, 0})},
        {"set3/xyznuvpc", 24, newNormal, vertex({1, 3, 2}, {1, -1, 0}, false, {}, {}, {})},
        {"set3/xyznuvtbpc", 32, newNormal, vertex({1, 3, 2}, {1, -1, 0}, true, {}, {}, {})},
        {"set3/xyznuviiiwwtbpc", 40, newNormal,
         vertex({1, -3, 2}, {1, 1, 0}, true, I3{3, 2, 1}, I3{7, 8, 9}, A3{1, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        stored.normal = c.normal;
        std::string section = vertexSection(c.format, {stored, stored});
        EXPECT_EQ(storeVertex(c.format, stored).size(), c.size);
        MemoryStream s = stream(section + "trailing");
        std::vector<Vertex> vertices;
        std::string trace = varn::test::captureStdout([&] { vertices = ModelReader(true).readVertices(s); });
        bool isNew = c.format.starts_with("set3/");
        EXPECT_EQ(trace, "== VERTICES\ntype " + std::string(isNew ? "BPVTxyznuv" : c.format) + " subtype " +
                             (isNew ? c.format : "none") + " count 2 stride " + std::to_string(c.size) + "\n");
        ASSERT_EQ(vertices.size(), 2u);
        EXPECT_EQ(vertices[0], c.expected);
        EXPECT_EQ(vertices[1], c.expected);
        const VertexFormat* format = ModelReader::getVertType(
            isNew ? "BPVTxyznuv" : c.format, isNew ? std::optional<std::string>(c.format) : std::nullopt);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->SIZE, c.size);
        EXPECT_EQ(format->IS_NEW, isNew);

        // Count 0 reads nothing, also behind a "BPVT" header.
        MemoryStream none = stream(vertexSection(c.format, {}));
        EXPECT_TRUE(ModelReader().readVertices(none).empty());
        // Every cut inside the vertices fails.
        for (std::size_t cut : {section.size() - 1, section.size() - c.size, section.size() - c.size - 1}) {
            MemoryStream cutStream = stream(section.substr(0, cut));
            EXPECT_NE(varn::test::errorText([&] { ModelReader().readVertices(cutStream); }).find("truncated"),
                      std::string::npos);
        }
    }
}

TEST(VertexFormats, WeightsAndSkinnedValues) {
    StoredVertex stored;
    stored.weights = {0, 0};
    MemoryStream a = stream(vertexSection("xyznuviiiwwtb", {stored}));
    EXPECT_EQ(ModelReader().readVertices(a)[0].weight, (std::array<double, 3>{0, 0, 1}));
    stored.weights = {51, 102};
    MemoryStream b = stream(vertexSection("set3/xyznuviiiwwtbpc", {stored}));
    // Doubles are compared exactly, so the expected third weight subtracts in this order; 51 and
    // 102 give about 0.2, 0.4 and 0.4.
    EXPECT_EQ(ModelReader().readVertices(b)[0].weight,
              (std::array<double, 3>{51 / 255.0, 102 / 255.0, (1 - 51 / 255.0) - 102 / 255.0}));
}

TEST(VertexFormats, UnknownFormats) {
    struct Case {
        std::string type;
        std::optional<std::string> subtype;
        std::string message;
    };
    const Case cases[] = {
        {"BPVTxyznuv", "xyznuv", "unknown vertex format: type 'BPVTxyznuv' subtype 'xyznuv'"},
        {"set3/xyznuvpc", std::nullopt, "unknown vertex format 'set3/xyznuvpc'"},
        {"XYZNUV", std::nullopt, "unknown vertex format 'XYZNUV'"},
        {"BPVT", "set3/xyznuvpc ", "unknown vertex format: type 'BPVT' subtype 'set3/xyznuvpc '"},
        {"xyz\xFFnuv", std::nullopt, "vertex type is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        // With count 0 the format must still be resolved. Behind a BPVT type the subtype is what
        // is looked up, so a plain "xyznuv" there is refused, and a trailing space or upper case
        // does not match.
        MemoryStream s = stream(vertexSection(c.type, c.subtype, 0, ""));
        EXPECT_NE(varn::test::errorText([&] { ModelReader().readVertices(s); }).find(c.message), std::string::npos)
            << varn::test::errorText([&] { ModelReader().readVertices(s); });
    }
    // A given subtype wins even over a type that is itself a known format.
    EXPECT_EQ(ModelReader::getVertType("xyznuv", std::string("set3/xyznuvpc")), &vt_SET3_XYZNUVPC::format);
    EXPECT_EQ(ModelReader::getVertType("xyznuv", std::nullopt), &vt_XYZNUV::format);
}

TEST(Unp, ExactWidthsOnly) {
    std::string four = "\x01\x00\x00\x00";
    // Construction stops at the literal's first zero byte, so the string holds one character until
    // this pads it to 01 00 00 00.
    four.resize(4);
    EXPECT_EQ(ModelReader::unp(ValueType::u32, asBytes(four)), 1.0);
    EXPECT_EQ(ModelReader::unp(ValueType::u16, asBytes(four).first(2)), 1.0);
    EXPECT_EQ(ModelReader::unp(ValueType::u8, asBytes(four).first(1)), 1.0);
    EXPECT_THROW(ModelReader::unp(ValueType::u32, asBytes(four).first(3)), Error);
    EXPECT_THROW(ModelReader::unp(ValueType::u8, asBytes(four)), Error);
    std::string half;
    putF32(half, 0.5f);
    EXPECT_EQ(ModelReader::unp(ValueType::f32, asBytes(half)), 0.5);
}

TEST(Records, VertexEquality) {
    Vertex a;
    Vertex b;
    EXPECT_EQ(a, b);
    // An unset optional differs from one that holds zeros.
    b.uv2 = std::array<double, 2>{0, 0};
    EXPECT_NE(a, b);
    a = b;
    a.tangent = 1;
    b.tangent = 2;
    EXPECT_NE(a, b);
    a.tangent = 2;
    // Doubles compare by value, so 0.0 equals -0.0; a byte-wise comparison would tell them apart.
    a.position = std::array<double, 3>{0.0, 0, 0};
    b.position = std::array<double, 3>{-0.0, 0, 0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(Material(), Material{});
    EXPECT_FALSE(Material().identifier || Material().doubleSided || Material().alphaReference);
}
