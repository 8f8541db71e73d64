// OBJ and MTL texts and files: whole texts, face styles, options, names, compression, failures.
#include "tests/support/Process.hpp"
#include "varn/model/ModelWriterForms.hpp"
#include "varn/core/Error.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>

using namespace varn;
using namespace varn::test;

namespace {

// The normal is the same for every vertex and the values group() passes are exact in binary, so
// six decimals print them without rounding.
Vertex vertex(double x, double y, double z) {
    Vertex v;
    v.position = std::array<double, 3>{x, y, z};
    v.normal = std::array<double, 3>{0, 1, -0.5};
    v.uv = std::array<double, 2>{x / 4, 1 - y};
    return v;
}

// Vertex i sits at x = i, so a position line in the output tells which vertex of its group it came
// from. Indices count from 0 within the group and need not be a multiple of three.
PrimitiveGroup group(std::size_t vertices, std::vector<std::int64_t> indices, Material material = {}) {
    PrimitiveGroup g;
    g.material = std::move(material);
    for (std::size_t i = 0; i < vertices; ++i) {
        g.vertices.push_back(vertex(static_cast<double>(i), 0.5, -1.25));
    }
    g.indices = std::move(indices);
    return g;
}

// The worked example: one render set of two groups whose materials have no identifier.
Primitive example() {
    Primitive p;
    // The second group has four indices: the first three make a face and the fourth is left over,
    // so its expected text has a single face.
    p.renderSets.push_back({{"Scene Root"}, {group(4, {0, 1, 2, 2, 1, 3}), group(3, {0, 1, 2, 0})}});
    return p;
}

// Builds the expected lines for vertices made by group(). Here first is an x value, not an OBJ
// number: x restarts at 0 in each group, so callers pass 0 even where the face numbers run on.
std::string vertexLines(std::size_t first, std::size_t count, bool normals, bool uv) {
    std::string out;
    for (std::size_t i = first; i < first + count; ++i) {
        out += "v " + std::to_string(i) + ".000000 0.500000 -1.250000\n";
        if (normals) {
            out += "vn 0.000000 1.000000 -0.500000\n";
        }
        if (uv) {
            char buffer[64];
            // A quarter step needs real formatting, unlike the whole x values above: i = 3 gives
            // "vt 0.750000 0.500000".
            std::snprintf(buffer, sizeof buffer, "vt %f 0.500000\n", static_cast<double>(i) / 4);
            out += buffer;
        }
    }
    return out;
}

std::string inflate(const std::string& bytes) {
    std::string out(1 << 20, '\0');
    // On input size is the room in out, on return the length of the text. A text over 1 MiB would
    // fail the check below.
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                         bytes.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// Both the OBJ and the MTL text begin with this, blank line included; some tests use its length to
// reach the text behind it.
const std::string HEADER = "# Exported by varn-mesh-lib 2.0.0\n\n";

}  // namespace

TEST(ObjWriter, WorkedExample) {
    TempDir dir;
    std::string obj = (dir / "crate.obj").string();
    std::string mtl = (dir / "crate.mtl").string();
    // The three flags switch on, in this order, materials, normals and texture coordinates.
    OBJModelWriter writer(true, true, true);
    EXPECT_EQ(writer.write(example(), obj), (WrittenFiles{obj, mtl}));
    // OBJ numbers start at 1 and run through the whole file, while indices restart in each group.
    // Index 0 of the second group becomes 0 + 4 + 1 = 5, the 4 being the vertices already written.
    EXPECT_EQ(readFileText(obj), HEADER + "mtllib " + mtl + "\no set_0_group_0\nusemtl set_0_group_0\n" +
                                     vertexLines(0, 4, true, true) +
                                     "f 1/1/1 2/2/2 3/3/3\nf 3/3/3 2/2/2 4/4/4\n"
                                     "o set_0_group_1\nusemtl set_0_group_1\n" +
                                     vertexLines(0, 3, true, true) + "f 5/5/5 6/6/6 7/7/7\n");
    EXPECT_EQ(readFileText(mtl), HEADER + "newmtl set_0_group_0\nnewmtl set_0_group_1\n");
}

TEST(ObjWriter, FaceStyles) {
    struct Case {
        bool normals;
        bool uv;
        std::string face;
    };
    // The second and third faces cross the digit counts and leave the usual range (indices are written as
    // computed, not checked).
    const std::string numbers[] = {"9", "99999999", "100000000", "-2", "123456789", "10000000"};
    auto corners = [&](std::string_view separator, int repeats) {
        std::string out;
        for (std::size_t i = 0; i < std::size(numbers); ++i) {
            out += i % 3 == 0 ? "f" : "";
            out += " " + numbers[i];
            for (int r = 0; r < repeats; ++r) {
                out += std::string(separator) + numbers[i];
            }
            out += i % 3 == 2 ? "\n" : "";
        }
        return out;
    };
    const Case cases[] = {{true, true, "f 1/1/1 2/2/2 3/3/3\n" + corners("/", 2)},
                          {false, false, "f 1 2 3\n" + corners("", 0)},
                          {true, false, "f 1//1 2//2 3//3\n" + corners("//", 1)},
                          {false, true, "f 1/1 2/2 3/3\n" + corners("/", 1)}};
    Primitive p;
    p.renderSets.push_back({{}, {group(3, {0, 1, 2, 8, 99999998, 99999999, -3, 123456788, 9999999})}});
    for (const Case& c : cases) {
        OBJModelWriter writer(false, c.normals, c.uv);
        EXPECT_EQ(writer.buildTexts(p, "x.mtl").obj,
                  HEADER + "o set_0_group_0\n" + vertexLines(0, 3, c.normals, c.uv) + c.face);
    }
}

TEST(ObjWriter, OffsetsRunAcrossSetsAndShortIndexLists) {
    Primitive p;
    Material named;
    // A set but empty identifier differs from an absent one: it is used as it is, so usemtl and
    // newmtl end in a bare space instead of taking the object's name.
    named.identifier = "";
    // Two indices fill no triangle, so the first group has no face, yet its two vertices still
    // count. The next group starts at 3, and its seven indices give two faces with one left over.
    p.renderSets.push_back({{}, {group(2, {0, 1}), group(3, {0, 1, 2, 2, 1, 0, 1})}});
    // Five vertices come before this set, so its indices 2, 1, 0 become 8, 7, 6.
    p.renderSets.push_back({{}, {group(3, {2, 1, 0}, named)}});
    OBJModelWriter::Texts texts = OBJModelWriter(true).buildTexts(p, "m.mtl");
    EXPECT_EQ(texts.obj, HEADER + "mtllib m.mtl\no set_0_group_0\nusemtl set_0_group_0\n" +
                             vertexLines(0, 2, false, false) + "o set_0_group_1\nusemtl set_0_group_1\n" +
                             vertexLines(0, 3, false, false) + "f 3 4 5\nf 5 4 3\no set_1_group_0\nusemtl \n" +
                             vertexLines(0, 3, false, false) + "f 8 7 6\n");
    EXPECT_EQ(texts.mtl, HEADER + "newmtl set_0_group_0\nnewmtl set_0_group_1\nnewmtl \n");
}

TEST(ObjWriter, MaterialsAndTextureMapping) {
    Material m;
    m.identifier = "crate";
    m.diffuseMap = "maps/crate.dds";
    // An empty map name writes no line, and diffuseMap2 has none in the expected text either.
    m.specularMap = "";
    m.normalMap = "maps/crate_n.dds";
    m.diffuseMap2 = "ignored.dds";
    Primitive p;
    // Two groups sharing one material give two identical newmtl blocks: the writer does not merge
    // them.
    p.renderSets.push_back({{}, {group(0, {}, m), group(0, {}, m)}});
    EXPECT_EQ(OBJModelWriter(true, false, false, "textures/").buildTexts(p, "m.mtl").mtl,
              HEADER +
                  "newmtl crate\nmap_Kd textures/maps/crate.dds\nmap_norm textures/maps/crate_n.dds\n"
                  "newmtl crate\nmap_Kd textures/maps/crate.dds\nmap_norm textures/maps/crate_n.dds\n");
    // The callback gets the texture path and the name of the material field. Its result is written
    // as it stands, so the "ignored/" prefix below must not show up.
    TextureCallback callback = [](const std::string& texture, const std::string& type) { return type + ":" + texture; };
    OBJModelWriter custom(true, false, false, "ignored/", callback);
    // 65 is the length of the expected piece: 13 for the newmtl line, 33 for the map_Kd line and
    // 19 for the start of map_norm.
    EXPECT_EQ(custom.buildTexts(p, "m.mtl").mtl.substr(HEADER.size(), 65),
              "newmtl crate\nmap_Kd diffuseMap:maps/crate.dds\nmap_norm normalMap:");
    EXPECT_EQ(custom.baseTextureCallback("a.dds", "x"), "ignored/a.dds");
    // The length of the first operand rules: a longer second one is cut, giving 1*3 and 2*4, while
    // a shorter one is an error.
    EXPECT_EQ(ModelWriter::multiply(std::vector<double>{1, 2}, std::vector<double>{3, 4, 5}),
              (std::vector<double>{3, 8}));
    EXPECT_THROW(ModelWriter::multiply(std::vector<double>{1, 2}, std::vector<double>{3}), Error);
}

TEST(ObjWriter, ScaleAndNumberForms) {
    Primitive p;
    PrimitiveGroup g;
    Vertex v;
    // The tiny negative y rounds to zero but keeps its sign, so the text is -0.000000.
    v.position = std::array<double, 3>{1.5, -0.0000004, 2};
    // 0.0078125 is 1/128, an exact tie at the sixth decimal, and goes to the even digit: 0.007812.
    v.normal = std::array<double, 3>{0.0078125, NAN, -INFINITY};
    g.vertices = {v};
    p.renderSets.push_back({{}, {g}});
    // The scale multiplies normals as well as positions: z = 2 becomes -2 and the normal's -inf
    // becomes inf.
    EXPECT_EQ(OBJModelWriter(false, true, false, "", {}, false, std::array<double, 3>{1, 1, -1}).buildTexts(p, "").obj,
              HEADER + "o set_0_group_0\nv 1.500000 -0.000000 -2.000000\nvn 0.007812 nan inf\n");
}

TEST(ObjWriter, FilesAndNames) {
    TempDir dir;
    // The folder must exist before writing; a missing one is an error, as FailuresTouchNoFile
    // checks.
    std::filesystem::create_directory(dir / "out");
    Primitive p = example();
    struct Case {
        std::string obj;
        std::optional<std::string> material;
        std::string expected;
    };
    // A given library name is used unchanged, whatever its extension. Otherwise each ".obj" in the
    // name turns into ".mtl", and a name without one gets ".mtl" appended.
    const Case cases[] = {
        {"out/crate.obj", std::nullopt, "out/crate.mtl"},
        {"out/crate.obj", "out/other.lib", "out/other.lib"},
        {"out/a.obj.obj", std::nullopt, "out/a.mtl.mtl"},
        {"out/model", std::nullopt, "out/model.mtl"},  // never the OBJ file itself
    };
    for (const Case& c : cases) {
        std::string obj = (dir / c.obj).string();
        std::optional<std::string> material;
        if (c.material) {
            material = (dir / *c.material).string();
        }
        std::string expected = (dir / c.expected).string();
        EXPECT_EQ(OBJModelWriter(true).write(p, obj, material), (WrittenFiles{obj, expected}));
        // 7 is the length of "mtllib ", and the 6 below that of "newmtl".
        EXPECT_EQ(readFileText(obj).substr(0, HEADER.size() + 7 + expected.size()), HEADER + "mtllib " + expected);
        EXPECT_EQ(readFileText(expected).substr(0, HEADER.size() + 6), HEADER + "newmtl");
    }
    // Without materials no library is written, but its name is still returned.
    std::string obj = (dir / "plain.obj").string();
    EXPECT_EQ(OBJModelWriter().write(p, obj), (WrittenFiles{obj, (dir / "plain.mtl").string()}));
    EXPECT_FALSE(std::filesystem::exists(dir / "plain.mtl"));
    EXPECT_EQ(readFileText(obj).find("mtllib"), std::string::npos);
    EXPECT_EQ(readFileText(obj).find("usemtl"), std::string::npos);
}

TEST(ObjWriter, CompressedFiles) {
    TempDir dir;
    std::string obj = (dir / "c.obj").string();
    OBJModelWriter writer(true, true, true, "", {}, true);
    writer.write(example(), obj);
    // The library path is part of the OBJ text, so it must equal the one write() derived from
    // c.obj for the texts to match.
    OBJModelWriter::Texts texts = writer.buildTexts(example(), (dir / "c.mtl").string());
    std::string stored = readFileText(obj);
    EXPECT_EQ(stored.substr(0, 2), "\x78\x9C");  // one zlib stream at the default level
    EXPECT_EQ(inflate(stored), texts.obj);
    EXPECT_EQ(inflate(readFileText(dir / "c.mtl")), texts.mtl);
}

TEST(ObjWriter, FailuresTouchNoFile) {
    TempDir dir;
    std::string obj = (dir / "f.obj").string();
    writeFile(obj, "before");
    Primitive p = example();
    // This is the last vertex of the last group, so the error comes only after all the other
    // vertices were good. A writer that wrote to the file as it went would already have
    // overwritten "before".
    p.renderSets[0].groups[1].vertices[2].normal.reset();
    try {
        OBJModelWriter(true, true).write(p, obj);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "set_0_group_1: vertex 2 has no normal");
    }
    EXPECT_EQ(readFileText(obj), "before");
    EXPECT_FALSE(std::filesystem::exists(dir / "f.mtl"));
    // Without normals the missing normal is never read.
    EXPECT_NO_THROW(OBJModelWriter(true).write(p, obj));
    EXPECT_THROW(OBJModelWriter().write(p, (dir / "missing" / "f.obj").string()), Error);
    // The two entries are f.obj and f.mtl from the successful write: the failed calls left no
    // partial file and no "missing" folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}
