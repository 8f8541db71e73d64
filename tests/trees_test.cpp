/*
 * Builds ctree files in memory, reads them back and compares the resulting Tree, the stream
 * position or the error text with what went in. The offsets worked out by hand below rest on one
 * layout: a 36-byte header, then blocks for stock, branches, leaves and billboard in that order.
 * Each block holds a vertex count and its records, a LOD count with one counted index list per
 * LOD, and two texture names, each after its length. An empty block is therefore four zero u32
 * values, 16 bytes, and an empty file is 100 bytes. The closing tests go through real files, and
 * the one that runs the command-line tool is compiled only when VARN_TOOL_EXE is defined.
 */
#include "tests/support/Process.hpp"
#include "tests/support/TreeBuilder.hpp"
#include "varn/varn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varn;
using namespace varn::test;

namespace {

// The stream's name is what the expected messages start with, so the failure tests that spell out
// "t.ctree:" depend on it.
Tree readBytes(const std::string& bytes) {
    MemoryStream stream(toBytes(bytes), "t.ctree");
    return TreesReader().read(stream);
}

TreeVertexData vertexWithUv(float u, float v) {
    TreeVertexData vertex;
    vertex.uv = {u, v};
    return vertex;
}

// The message of the Error that reading the bytes throws; "" when it succeeds.
std::string failure(const std::string& bytes) {
    try {
        readBytes(bytes);
    } catch (const Error& e) {
        // Only varn's Error is turned into text. Another exception type passes through and fails
        // the calling test, and a read that succeeds gives a result that contains none of the
        // wanted messages.
        return e.what();
    }
    return "";
}

}  // namespace

TEST(TreesReader, ReadsEveryPartOfTheSampleAndLeavesTheStreamAfterTheLastByte) {
    TreeFileData data = sampleTree();
    // The trailer stands after the last block. Reading must stop in front of it, which is why this
    // test keeps its own stream and asks for tell() instead of using readBytes.
    data.trailer = "ignored";
    std::string bytes = buildTree(data);
    MemoryStream stream(toBytes(bytes));
    Tree tree = TreesReader().read(stream);
    EXPECT_EQ(stream.tell(), bytes.size() - data.trailer.size());

    // ASSERT rather than EXPECT, because the loop below indexes four objects and would run past
    // the end of a shorter list.
    ASSERT_EQ(tree.objects.size(), 4u);
    const char* names[] = {"stock", "branches", "leaves", "billboard"};
    const char* formats[] = {"normal", "normal", "triple", "triple"};
    for (std::size_t p = 0; p < 4; ++p) {
        const TreeObject& object = tree.objects[p];
        SCOPED_TRACE(names[p]);
        EXPECT_EQ(object.name, names[p]);
        EXPECT_EQ(object.indicesFormat, formats[p]);
        EXPECT_EQ(object.lods, 2);
        EXPECT_EQ(object.indices, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 2, 1, 0}, {0, 1, 2}}));
        // Texture names stay raw bytes: the trailing zero of the second is kept.
        ASSERT_EQ(object.textures.size(), 2u);
        EXPECT_EQ(object.textures[0], data.parts[p].firstTexture);
        EXPECT_EQ(object.textures[1], data.parts[p].secondTexture);
        // A name read as a C string would lose this zero, so its presence shows that the stored
        // length decides where a name ends.
        EXPECT_EQ(object.textures[1].back(), '\0');
        ASSERT_EQ(object.vertices.size(), 3u);
        const trees::Vertex& v = object.vertices[2];
        // The sample numbers its positions by part and vertex: vertex 2 of part 3 has f = 32 and
        // the position (32, 32.5, -32). A record read from the wrong block or with the wrong
        // stride would not match.
        double f = static_cast<double>(p * 10 + 2);
        EXPECT_EQ(v.position, (std::array<double, 3>{f, f + 0.5, -f}));
        EXPECT_EQ(v.normal, (std::array<double, 3>{0, 1, 0}));
        EXPECT_EQ(v.uv, (std::array<double, 2>{0.5, -0.75}));
        EXPECT_FALSE(v.index);
        // Part 2 is the leaves, the one part whose records give width, height and vn. For the
        // others the test is for absence, not for zero: an optional holding 0 would still count as
        // present and fail the check in the else branch.
        if (p == 2) {
            EXPECT_EQ(v.width, 1.5);
            EXPECT_EQ(v.height, 2.5);
            EXPECT_EQ(v.vn, 2);
        } else {
            EXPECT_FALSE(v.width || v.height || v.vn);
        }
    }
}

TEST(TreesReader, PartsWithoutVerticesAreReadThroughAndDropped) {
    TreeFileData empty;
    EXPECT_TRUE(readBytes(buildTree(empty)).objects.empty());

    // Only the leaves have vertices; the index lists and names of the others must still be consumed.
    TreeFileData data = sampleTree();
    // Clearing the vertices leaves index lists and names in the file, so a reader that skipped
    // them for an empty part would take the next block's vertex count from the wrong place and the
    // leaves would come out wrong.
    for (std::size_t p : {0u, 1u, 3u}) {
        data.parts[p].vertices.clear();
    }
    Tree tree = readBytes(buildTree(data));
    ASSERT_EQ(tree.objects.size(), 1u);
    EXPECT_EQ(tree.objects[0].name, "leaves");
    EXPECT_EQ(tree.objects[0].indicesFormat, "triple");
    EXPECT_EQ(tree.objects[0].textures[0], "trees/leaf.dds");
}

TEST(TreesReader, TextureCoordinatesAndVn) {
    // The reader keeps u and negates v, so a stored (0.25, 0.75) is expected as (0.25, -0.75), and
    // a stored v of -0.5 becomes 0.5. The values are exact in binary, which allows comparison by
    // equality.
    struct Case {
        TreePart part;
        float u, v;
        double wantU, wantV;
    };
    for (const Case& c :
         {Case{TreePart::Stock, 0.25f, 0.75f, 0.25, -0.75}, Case{TreePart::Branches, 0.5f, -0.5f, 0.5, 0.5},
          Case{TreePart::Leaves, 0.5f, 0.25f, 0.5, -0.25}}) {
        TreeFileData data;
        data.parts[static_cast<std::size_t>(c.part)].vertices = {vertexWithUv(c.u, c.v)};
        Tree tree = readBytes(buildTree(data));
        EXPECT_EQ(tree.objects.at(0).vertices.at(0).uv, (std::array<double, 2>{c.wantU, c.wantV}));
    }

    // The billboard's pair comes from offset 36; the pair at 24 is skipped.
    std::string record = treeRecord(TreePart::Billboard, vertexWithUv(0.5f, 0.25f));
    // Bytes 24 to 31 of a stock record are its uv pair, after 12 bytes of position and 12 of
    // normal. Putting the pair (1, 1) there in the billboard record gives a wrong answer that is
    // easy to tell from the wanted (0.5, -0.25).
    std::string one = treeRecord(TreePart::Stock, vertexWithUv(1, 1)).substr(24, 8);
    record.replace(24, 8, one);
    TreeFileData data;
    std::string bytes = buildTree(data);
    // The billboard block starts after three empty blocks (16 bytes each) and the header.
    std::string billboard = std::string("\x01\0\0\0", 4) + record + std::string(12, '\0');
    // Offset 84 is where the empty billboard block starts. Its 16 bytes are replaced by a count of
    // 1, the record and three zero values for the LOD count and the two name lengths.
    bytes.replace(36 + 48, 16, billboard);
    EXPECT_EQ(readBytes(bytes).objects.at(0).vertices.at(0).uv, (std::array<double, 2>{0.5, -0.25}));

    struct VnCase {
        float stored;
        std::int64_t want;
    };
    // Conversion to an integer cuts toward zero and does not round: 2.9 gives 2, -2.9 gives -2,
    // and both 0.99 and -0.5 give 0.
    for (const VnCase& c : {VnCase{2.9f, 2}, VnCase{-2.9f, -2}, VnCase{0.99f, 0}, VnCase{-0.5f, 0}}) {
        TreeFileData leaves;
        leaves.parts[2].vertices.push_back({});
        leaves.parts[2].vertices[0].vn = c.stored;
        EXPECT_EQ(readBytes(buildTree(leaves)).objects.at(0).vertices.at(0).vn, c.want) << c.stored;
    }
}

TEST(TreesReader, HeaderBytesDoNotMatter) {
    TreeFileData a = sampleTree();
    TreeFileData b = sampleTree();
    // 36 is the full header length. The two files differ in each of those bytes, so equal vertices
    // show that nothing in the header steers the reading.
    a.header = std::string(36, '\0');
    b.header = std::string(36, '\xFF');
    Tree ta = readBytes(buildTree(a));
    Tree tb = readBytes(buildTree(b));
    ASSERT_EQ(ta.objects.size(), tb.objects.size());
    for (std::size_t i = 0; i < ta.objects.size(); ++i) {
        EXPECT_EQ(ta.objects[i].vertices, tb.objects[i].vertices);
    }
}

TEST(TreesReader, FailuresNameThePartAndTheField) {
    auto withLeaf = [](float vn) {
        TreeFileData data;
        data.parts[2].vertices.push_back({});
        data.parts[2].vertices[0].vn = vn;
        return buildTree(data);
    };
    std::string empty = buildTree(TreeFileData{});
    // The empty file with u32 values put at offsets.
    auto patched = [&](std::initializer_list<std::pair<std::size_t, std::uint32_t>> values) {
        std::string bytes = empty;
        for (auto [at, value] : values) {
            for (std::size_t i = 0; i < 4; ++i) {
                // Values are stored low byte first: 0x40000000 becomes the bytes 00 00 00 40. The
                // offsets given must leave four bytes inside the 100-byte empty file, since the
                // index is not checked.
                bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
            }
        }
        return bytes;
    };
    struct Case {
        std::string bytes;
        std::string message;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The sizes in the messages follow from the layout. A stock or branch record is 52 bytes, so
    // 4294967295 of them need 223338299340 bytes, more than 32 bits can hold. Branches start at
    // 52, and after their count 100 - 56 = 44 bytes are left. A LOD takes at least its four-byte
    // index count, hence 0x40000000 * 4 = 4294967296. The vn cases cover infinities, NaN and 1e30,
    // which is finite but beyond a 64-bit integer.
    for (const Case& c : {
             Case{"", "t.ctree: offset 0x24: stock: vertex count: truncated (4 bytes needed, 0 left)"},
             Case{std::string(30, 'x'), "t.ctree: offset 0x24: stock: vertex count: truncated"},
             Case{patched({{36, 0xFFFFFFFF}}),
                  "t.ctree: offset 0x28: stock: vertex count 4294967295 needs 223338299340 bytes of vertex records"},
             Case{patched({{36 + 16, 2}}), "branches: vertex count 2 needs 104 bytes of vertex records, 44 left"},
             Case{patched({{40, 0x40000000}}), "stock: LOD count 1073741824 needs at least 4294967296 bytes"},
             Case{patched({{40, 1}, {44, 0x40000000}}),
                  "offset 0x30: stock: index count 1073741824 of LOD 0 needs 4294967296 bytes"},
             Case{empty.substr(0, empty.size() - 2), "billboard: second texture name length: truncated"},
             Case{withLeaf(inf), "leaves: vertex 0: vn is not a finite integer (inf)"},
             Case{withLeaf(-inf), "leaves: vertex 0: vn is not a finite integer (-inf)"},
             Case{withLeaf(std::nanf("")), "leaves: vertex 0: vn is not a finite integer (nan)"},
             Case{withLeaf(1e30f), "leaves: vertex 0: vn is not a finite integer"},
         }) {
        std::string got = failure(c.bytes);
        EXPECT_NE(got.find(c.message), std::string::npos) << got << "\nwanted: " << c.message;
    }
    // The offset of a bad vn is the value's own: header, two empty blocks, the leaves' count, then 60.
    EXPECT_NE(failure(withLeaf(inf)).find("offset 0x84:"), std::string::npos) << failure(withLeaf(inf));
}

TEST(TreesReader, EveryPrefixFailsCleanlyOrCutsTheLastTextureName) {
    std::string bytes = buildTree(sampleTree());
    std::size_t lastName = sampleTree().parts[3].secondTexture.size();
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // With n at the first byte of the last name the result is an empty name, and each further
        // byte makes it one longer. Below that point a count, a record, an index list, a length or
        // an earlier name is incomplete, and reading must throw.
        if (n >= bytes.size() - lastName) {
            // A texture name that the end of the file cuts short is returned shorter.
            Tree tree = readBytes(bytes.substr(0, n));
            EXPECT_EQ(tree.objects.at(3).textures[1].size(), lastName - (bytes.size() - n)) << n;
        } else {
            EXPECT_THROW(readBytes(bytes.substr(0, n)), Error) << n;
        }
    }
}

TEST(TreesReader, VertexEqualityIgnoresVnAndTextFormShowsAbsentFields) {
    trees::Vertex a;
    a.position = {1, 2, 3};
    a.uv = {0.5, -0.25};
    trees::Vertex b = a;
    // Two vertices that differ just in vn compare equal, while a width or an index on one side
    // makes them differ. An index of 0 counts as set and so is not equal to an absent one.
    b.vn = 7;
    EXPECT_EQ(a, b);
    b.width = 1;
    EXPECT_NE(a, b);
    b = a;
    b.index = 0;
    EXPECT_NE(a, b);
    EXPECT_EQ(toString(a),
              "position: (1.000000, 2.000000, 3.000000); normal: (0.000000, 0.000000, 0.000000); "
              "uv: (0.500000, -0.250000); width: none; height: none; index: none");
    a.width = 1.5, a.height = 2, a.index = 4;
    EXPECT_NE(toString(a).find("; width: 1.500000; height: 2.000000; index: 4"), std::string::npos);
}

TEST(TreesReader, UnpintAndUnpfloatTakeExactlyFourBytes) {
    // The length is given to the string constructor because a zero byte in a literal would
    // otherwise end the string. The first byte is the lowest, so 01 02 03 04 reads as 0x04030201.
    EXPECT_EQ(trees::unpint(std::string("\x01\x02\x03\x04", 4)), 0x04030201u);
    EXPECT_EQ(trees::unpfloat(std::string("\0\0\x80\x3F", 4)), 1.0f);
    for (const char* bad : {"", "abc", "abcde"}) {
        EXPECT_THROW(trees::unpint(bad), Error);
        EXPECT_THROW(trees::unpfloat(bad), Error);
    }
}

TEST(TreesReader, ReadTreeOpensTheFileAndReportsOnesThatCannotBeOpened) {
    TempDir dir;
    writeFile(dir / "a.ctree", buildTree(sampleTree()));
    EXPECT_EQ(readTree(dir / "a.ctree").objects.size(), 4u);
    try {
        readTree(dir / "missing.ctree");
        FAIL() << "no error";
    } catch (const Error& e) {
        // The system's own reason must appear in the message, so a caller can tell a missing file
        // from a damaged one.
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

#ifdef VARN_TOOL_EXE
TEST(TreeVerb, PrintsTheTreeAsOneJsonDocument) {
    TempDir dir;
    TreeFileData data;
    // The stored uv (0.25, 0.5) is printed as [0.25, -0.5] and the vn of 2.9 as 2. Stock's v of 0
    // is negated too, which is why the output has -0.0, and stock has no "vn" key at all, whereas
    // its unset width and height are printed as null.
    TreeVertexData leaf{{1, 2, 3}, {0, 0, 1}, {0.25f, 0.5f}, 1.5f, 2, 2.9f};
    data.parts[2] = {{leaf}, {{0, 0, 0}}, "leaf\xE9.dds", std::string("n\0", 2)};
    data.parts[0] = {{TreeVertexData{}}, {}, "", ""};
    writeFile(dir / "t.ctree", buildTree(data));
    ProcessResult r = runProcess({VARN_TOOL_EXE, "tree", (dir / "t.ctree").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"objects\": [{\"name\": \"stock\", \"vertices\": [{\"position\": [0.0, 0.0, 0.0], "
              "\"normal\": [0.0, 0.0, 0.0], \"uv\": [0.0, -0.0], \"width\": null, \"height\": null, "
              "\"index\": null}], \"indices\": [], \"indicesFormat\": \"normal\", \"textures\": [\"\", \"\"], "
              "\"lods\": 0}, "
              "{\"name\": \"leaves\", \"vertices\": [{\"position\": [1.0, 2.0, 3.0], \"normal\": [0.0, 0.0, 1.0], "
              "\"uv\": [0.25, -0.5], \"width\": 1.5, \"height\": 2.0, \"index\": null, \"vn\": 2}], "
              "\"indices\": [[0, 0, 0]], \"indicesFormat\": \"triple\", "
              "\"textures\": [\"leaf\\u00e9.dds\", \"n\\u0000\"], \"lods\": 1}]}\n");

    writeFile(dir / "bad.ctree", "short");
    r = runProcess({VARN_TOOL_EXE, "tree", (dir / "bad.ctree").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so the message must begin with the
    // program's name and the file's path. Standard output stays empty on failure, so a script
    // never receives half a document.
    EXPECT_EQ(r.err.rfind("varn: " + (dir / "bad.ctree").string() + ": offset 0x24: stock: vertex count", 0), 0u)
        << r.err;
}
#endif
