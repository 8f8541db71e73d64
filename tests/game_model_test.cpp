#include "tests/support/Capture.hpp"
#include "tests/support/GltfFiles.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/varn.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <tuple>

#include <cmath>

namespace fs = std::filesystem;
using varn::test::TempDir;

namespace {

// Each name serves both as the layout sampleModel builds and as the format the writer is asked
// for. The order matters to the OBJ round trip, which picks the large model and the colour streams
// by position in this list.
const std::vector<std::string> formats = {"xyznuv",        "xyznuvtb",        "xyznuviiiwwtb",
                                          "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"};

// Reads the two byte strings as a pair straight from memory; the names are there for messages, and
// no file is touched.
varn::Primitive readBack(const varn::GameModelBytes& bytes) {
    return varn::readModel(varn::Source{varn::asBytes(bytes.primitives), "back.primitives"},
                           varn::Source{varn::asBytes(bytes.visual), "back.visual"});
}

// Gives the tests a model that has already passed the reader, so a later comparison is between two
// models read in the same way.
varn::Primitive sample(const std::string& format, std::size_t vertices, std::size_t triangles, std::size_t groups,
                       bool stream = false) {
    varn::test::ModelFiles files = varn::test::sampleModel(format, vertices, triangles, groups, true, stream);
    return varn::readModel(varn::Source{varn::asBytes(files.primitives), "in.primitives"},
                           varn::Source{varn::asBytes(files.visual), "in.visual"});
}

}  // namespace

// What the reader gives back is what went in: every field of every vertex (colours from a stream), the groups,
// materials, nodes and box, packed and plain visual alike.
TEST(GameModelWriter, ReadsBackIntoTheSameModel) {
    for (const std::string& format : formats) {
        varn::Primitive model = sample(format, 40, 30, 3, true);
        for (bool packed : {true, false}) {
            varn::GameModelBytes bytes = varn::gameModelBytes(model, "crate", {.format = format, .packedVisual = packed});
            EXPECT_EQ(readBack(bytes), model) << format << (packed ? " packed" : " plain");
        }
    }
    // More than 65,535 vertices in a set: 32-bit indices.
    varn::Primitive big = sample("xyznuv", 70000, 70000, 2);
    varn::GameModelBytes bytes = varn::gameModelBytes(big, "big", {.format = "xyznuv"});
    EXPECT_NE(bytes.primitives.find(std::string("list32\0", 7)), std::string::npos);
    EXPECT_EQ(readBack(bytes), big);

    // Several render sets, origins, every material field, a node tree, a model with no box.
    varn::Primitive many = sample("xyznuvtb", 12, 8, 2);
    many.renderSets.push_back(many.renderSets[0]);
    many.renderSets[1].nodes = {"Scene Root", "turret"};
    varn::Material& m = many.renderSets[1].groups[0].material;
    // Properties keep their order and their own texts (a ".tga" path its field has as ".dds"); the fields without
    // a property follow.
    m = {"shaders/a.fx", "7",    "12", " spaced ", "a.dds", "b.dds", 1, "c.dds", 128, "d.dds",
         {{"g_tiling", "Vector4", "1 1 0 0"}, {"diffuseMap", "Texture", "a.tga"}, {"g_flag", "Bool", "true"}}};
    many.renderSets[1].groups[1].origin = std::vector<double>{0.5, -2.25, 3.0};
    many.nodes.find("Scene Root")->children["turret"] = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1, 0.2, 0.3}, {}};
    varn::Primitive back = readBack(varn::gameModelBytes(many, "many", {}));
    m.identifier = "spaced";  // the reader trims what it reads
    m.properties.insert(m.properties.end(), {{"diffuseMap2", "Texture", "b.dds"},
                                             {"specularMap", "Texture", "c.dds"},
                                             {"normalMap", "Texture", "d.dds"},
                                             {"doubleSided", "Bool", "true"},
                                             {"alphaReference", "Int", "128"}});
    EXPECT_EQ(back, many);
    many.boundingBox = {};
    back = readBack(varn::gameModelBytes(many, "many", {}));
    EXPECT_EQ(back.boundingBox[0].size(), 3u);
}

// Boxes, transforms and origins as the game's visuals have them: six decimals of the nearest f32, which the packed
// visual holds as floats (a text of more digits would be a string there).
TEST(GameModelWriter, NumbersAsTheGameWritesThem) {
    varn::Primitive model = sample("xyznuv", 6, 2, 1);
    model.boundingBox = {std::vector<double>{0.1234567891234, -2, 1e-17}, std::vector<double>{1, 2, 3}};
    model.nodes.find("Scene Root")->transform = {1, 2.220446049250313e-16, 0, 0, 1, 0, 0, 0, 1, 0.3, 0, 0};
    model.renderSets[0].groups[0].origin = std::vector<double>{1.0 / 3, 0, 0};
    varn::GameModelBytes bytes = varn::gameModelBytes(model, "m", {});
    varn::Element root = varn::readXml(varn::Source{varn::asBytes(bytes.visual), "m.visual"});
    EXPECT_EQ(root.find("boundingBox")->find("min")->text, "0.123457 -2.000000 0.000000");
    EXPECT_EQ(root.find("node")->find("transform")->find("row0")->text, "1.000000 0.000000 0.000000");
    EXPECT_EQ(root.find("node")->find("transform")->find("row3")->text, "0.300000 0.000000 0.000000");
    const varn::Element* group = root.find("renderSet")->find("geometry")->find("primitiveGroup");
    EXPECT_EQ(group->find("groupOrigin")->text, "0.333333 0.000000 0.000000");
    // Packed as floats: 4 bytes a number rather than its 8 or 9 characters, for the 24 reals here.
    EXPECT_LT(bytes.visual.size() + 24 * 4, varn::packXml(root, {.typedValues = false}).size());
}

TEST(GameModelWriter, WhatTheFormatsCannotHoldIsAnError) {
    varn::Primitive model = sample("xyznuviiiwwtb", 6, 2, 1);
    // The highest bone index the writer takes is 85, so 86 is the first value that must fail.
    model.renderSets[0].groups[0].vertices[0].index = std::array<std::uint8_t, 3>{86, 0, 0};
    EXPECT_NE(varn::test::errorText([&] { varn::gameModelBytes(model, "m", {}); }).find("bone index 86 is past the 85"),
              std::string::npos);
    model = sample("xyznuv", 6, 2, 1);
    // Six vertices allow the indices 0 to 5, which makes 6 the first one outside.
    model.renderSets[0].groups[0].indices[1] = 6;
    EXPECT_NE(varn::test::errorText([&] { varn::gameModelBytes(model, "m", {}); }).find("index 6 outside its 6 vertices"),
              std::string::npos);
    // Dropping one of the six indices leaves five, one triangle and two over. The bad index 6 is
    // still in the list, so the expected message also shows that the count is checked before the
    // range.
    model.renderSets[0].groups[0].indices.pop_back();
    EXPECT_NE(varn::test::errorText([&] { varn::gameModelBytes(model, "m", {}); }).find("not whole triangles"), std::string::npos);
    // The model is still broken from the steps above, yet the message is about the format: its
    // name is checked before the indices are.
    EXPECT_NE(varn::test::errorText([&] { varn::gameModelBytes(model, "m", {.format = "xyz"}); }).find("not a vertex format"),
              std::string::npos);
}

// Numbers the game's f32 fields cannot hold (NaN, infinities, 1e308) and transforms that are no four rows of
// three are refused, naming the value, before anything is written.
TEST(GameModelWriter, NonFiniteNumbersAndOddTransformsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<void(varn::Primitive&)> spoil;
        std::string error;
    };
    const Case cases[] = {
        {[&](varn::Primitive& m) { (*m.renderSets[0].groups[0].vertices[2].position)[1] = nan; },
         "vertex 2: position nan is not a finite 32-bit number"},
        {[&](varn::Primitive& m) { (*m.renderSets[0].groups[0].vertices[0].uv)[0] = -inf; },
         "vertex 0: texture coordinate -inf is not a finite 32-bit number"},
        {[&](varn::Primitive& m) { (*m.renderSets[0].groups[0].vertices[1].position)[0] = 1e308; },
         "position 1e+308 is not a finite 32-bit number"},
        {[&](varn::Primitive& m) { m.nodes.begin()->value.transform[9] = 1e308; },
         "transform 1e+308 is not a finite 32-bit number"},
        {[&](varn::Primitive& m) { m.nodes.begin()->value.transform.resize(5); },
         "transform of 5 numbers; a transform has 12"},
    };
    for (const Case& c : cases) {
        varn::Primitive model = sample("xyznuv", 6, 2, 1);
        c.spoil(model);
        std::string error = varn::test::errorText([&] { varn::gameModelBytes(model, "m", {}); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// varn convert, varn import, varn convert: the same OBJ for every vertex format (with --format, so normals keep
// their packing), with a colour stream dropped on the way and list32 indices.
TEST(Import, ObjRoundTripGivesTheSameObj) {
    TempDir dir;
    int n = 0;
    for (const std::string& format : formats) {
        // The first format gets 70,000 vertices to force wide indices, and the rest stay small for
        // speed. Odd positions carry a colour stream, so the second, fourth and sixth formats have
        // one.
        varn::Primitive model = sample(format, n == 0 ? 70000 : 50, n == 0 ? 70000 : 40, 3, n % 2 == 1);
        ++n;
        varn::writeObj(model, dir / "a.obj");
        varn::ImportedModel imported = varn::importModel(
            dir / "a.obj", {.format = format, .textureRoot = "maps/", .diagnostics = &varn::Diagnostics::silent()});
        EXPECT_TRUE(imported.textures.empty());
        // The format comes from the import result and not from the loop variable, so the
        // importer's answer is tested along with the model.
        varn::writeGameModel(imported.model, dir / "b.primitives", dir / "b.visual", {.format = imported.format});
        varn::Primitive back = varn::readModel(dir / "b.primitives", dir / "b.visual");
        varn::ObjOptions sameLibrary;
        // Left to itself, the second OBJ would name b.mtl, and the texts would differ in that line
        // alone.
        sameLibrary.materialLibrary = "a.mtl";
        varn::writeObj(back, dir / "b.obj", sameLibrary);
        EXPECT_EQ(varn::test::readFileText(dir / "b.obj"), varn::test::readFileText(dir / "a.obj")) << format;
        // The MTL names the same textures with the texture root that put them below maps/.
        EXPECT_EQ(varn::test::readFileText(dir / "b.mtl"), varn::test::readFileText(dir / "a.mtl")) << format;
    }
}

// varn's own GLB back: positions, texture coordinates, triangles, materials and tangents survive; normals come
// back as the unit vectors the glTF holds.
TEST(Import, GltfOfVarnComesBack) {
    TempDir dir;
    for (const std::string& format : {std::string("xyznuvtb"), std::string("set3/xyznuviiiwwtbpc")}) {
        varn::Primitive model = sample(format, 30, 20, 2);
        varn::GltfOptions glb;
        glb.binary = true;
        varn::writeGltf(model, dir / "m.glb", glb);
        varn::CapturedDiagnostics said;
        varn::ImportedModel imported = varn::importModel(dir / "m.glb", {.format = format, .diagnostics = &said});
        ASSERT_EQ(imported.model.renderSets.size(), 1u);  // one mesh per render set, a primitive per group
        ASSERT_EQ(imported.model.renderSets[0].groups.size(), 2u);
        varn::Primitive records = imported.model.toPrimitive();
        for (std::size_t g = 0; g < 2; ++g) {
            const varn::PrimitiveGroup& in = model.renderSets[0].groups[g];
            const varn::PrimitiveGroup& out = records.renderSets[0].groups[g];
            EXPECT_EQ(out.indices, in.indices);
            EXPECT_EQ(out.material.identifier, in.material.identifier);
            ASSERT_EQ(out.vertices.size(), in.vertices.size());
            for (std::size_t i = 0; i < in.vertices.size(); ++i) {
                const varn::Vertex& a = in.vertices[i];
                const varn::Vertex& b = out.vertices[i];
                EXPECT_EQ(b.position, a.position);
                EXPECT_EQ(b.uv, a.uv);
                EXPECT_EQ(b.index, a.index);
                double dot = 0;
                double length = 0;
                for (int k = 0; k < 3; ++k) {
                    dot += (*a.normal)[k] * (*b.normal)[k];
                    length += (*a.normal)[k] * (*a.normal)[k];
                }
                EXPECT_GT(dot / std::sqrt(length), 0.99);
                EXPECT_TRUE(b.tangent.has_value());
            }
        }
        // Written and read once, the model is what the formats hold: a second time changes nothing.
        varn::Primitive once = readBack(varn::gameModelBytes(imported.model, "m", {.format = imported.format}));
        EXPECT_EQ(readBack(varn::gameModelBytes(once, "m", {.format = imported.format})), once);
    }
}

TEST(Import, HandMadeGltfEdges) {
    TempDir dir;
    varn::test::GltfMesh triangle;
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    auto import = [&](const varn::test::GltfMesh& mesh, varn::Diagnostics* said = nullptr) {
        std::string json = varn::test::gltfDocument(mesh);
        return varn::importModel(varn::asBytes(json), "hand.gltf", {.diagnostics = said}, dir.path());
    };

    // No normal: each vertex gets the normal of its triangles (glTF's +z for this counter-clockwise one, which is
    // the records' +y).
    varn::ImportedModel model = import(triangle);
    varn::Primitive records = model.model.toPrimitive();
    const varn::PrimitiveGroup& group = records.renderSets.at(0).groups.at(0);
    EXPECT_EQ(group.indices, (std::vector<std::int64_t>{0, 1, 2}));
    for (const varn::Vertex& v : group.vertices) {
        EXPECT_EQ(v.normal, (std::array<double, 3>{0, 1, 0}));
        EXPECT_EQ(v.uv, (std::array<double, 2>{0, 1}));
    }

    // A texture with no image: the material keeps no map, and says so.
    varn::test::GltfMesh noImage = triangle;
    noImage.textureWithoutImage = true;
    varn::CapturedDiagnostics said;
    model = import(noImage, &said);
    EXPECT_FALSE(model.model.renderSets[0].groups[0].material.diffuseMap);
    ASSERT_EQ(said.warnings().size(), 1u);
    EXPECT_EQ(said.warnings()[0].message, "material 'painted': texture 0 has no image; left out");

    // A DDS texture beside the input is referred to below the texture root, with the glTF's alpha mask.
    varn::test::writeFile(dir / "paint.dds", "DDS ");
    varn::test::GltfMesh textured = triangle;
    textured.textureUri = "paint.dds";
    model = varn::importModel(varn::asBytes(varn::test::gltfDocument(textured)), "hand.gltf",
                              {.textureRoot = "vehicles/x/"}, dir.path());
    const varn::Material& material = model.model.renderSets[0].groups[0].material;
    EXPECT_EQ(material.diffuseMap, "vehicles/x/paint.dds");
    EXPECT_EQ(material.doubleSided, 1);
    EXPECT_EQ(material.alphaReference, 64);
    ASSERT_EQ(model.textures.size(), 1u);
    EXPECT_EQ(model.textures[0].reference, "vehicles/x/paint.dds");
    EXPECT_EQ(model.textures[0].name, "paint.dds");

    // 70,000 vertices with 32-bit indices in, list32 out.
    varn::test::GltfMesh big;
    for (std::uint32_t i = 0; i < 70000; ++i) {
        big.positions.insert(big.positions.end(), {float(i % 300), float(i / 300), 0});
        big.normals.insert(big.normals.end(), {0, 0, 1});
        big.uvs.insert(big.uvs.end(), {0.5f, 0.25f});
    }
    for (std::uint32_t i = 0; i + 2 < 70000; i += 3) {
        big.indices.insert(big.indices.end(), {i, i + 1, i + 2});
    }
    big.wideIndices = true;
    model = import(big);
    varn::GameModelBytes bytes = varn::gameModelBytes(model.model, "big", {});
    EXPECT_NE(bytes.primitives.find(std::string("list32\0", 7)), std::string::npos);
    std::vector<varn::RenderSet> expected = model.model.toPrimitive().renderSets;
    expected[0].vertexFormat = varn::vertexFormatFor(expected[0]);  // the visual names the format the writer picked
    EXPECT_EQ(readBack(bytes).renderSets, expected);
    EXPECT_EQ(model.model.renderSets[0].groups[0].vertices[69999].uv, (std::array<double, 2>{0.5, 0.75}));
}

TEST(Import, BadInputFailsCleanly) {
    TempDir dir;
    varn::test::GltfMesh triangle;
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    auto error = [&](const std::string& bytes, const std::string& name) {
        return varn::test::errorText([&] { varn::importModel(varn::asBytes(bytes), name, {}, dir.path()); });
    };

    varn::test::GltfMesh lines = triangle;
    lines.mode = 1;
    lines.indices = {0, 1};
    EXPECT_EQ(error(varn::test::gltfDocument(lines), "l.gltf"),
              "l.gltf: mesh 'hand', primitive 0: mode 1 (lines); only triangles are imported");

    std::string json = varn::test::gltfDocument(triangle);
    for (std::size_t cut : {std::size_t(0), std::size_t(10), json.size() / 2, json.size() - 1}) {
        EXPECT_NE(error(json.substr(0, cut), "t.gltf").find("t.gltf: "), std::string::npos) << cut;
    }
    std::string glb = varn::test::glbFile(json, "");
    for (std::size_t cut = 0; cut < glb.size(); cut += 37) {
        EXPECT_NE(error(glb.substr(0, cut), "t.glb").find("t.glb: "), std::string::npos) << cut;
    }

    // A hard point placed past what a float holds is refused rather than written as a number the reader fails on.
    varn::test::GltfMesh far = triangle;
    far.nodes = R"([{"mesh":0,"children":[1]},{"translation":[1e300,0,0],"extras":{"varn":{"identifier":"HP_far"}}}])";
    EXPECT_EQ(error(varn::test::gltfDocument(far), "f.gltf"),
              "f.gltf: node 'HP_far': its transform holds -inf, which a visual cannot");

    varn::test::GltfMesh outside = triangle;
    outside.indices = {0, 1, 3};
    EXPECT_NE(error(varn::test::gltfDocument(outside), "o.gltf").find("index 2 (3) is outside the 3 vertices"),
              std::string::npos);

    // A buffer named by a path that climbs out of the input's folder is never read.
    fs::create_directories(dir / "in");
    varn::test::writeFile(dir / "secret.bin", varn::test::gltfBuffer(triangle));
    varn::test::GltfMesh climbing = triangle;
    climbing.bufferUri = "../secret.bin";
    EXPECT_NE(varn::test::errorText([&] {
                  varn::importModel(varn::asBytes(varn::test::gltfDocument(climbing)), "c.gltf", {}, dir / "in");
              }).find("c.gltf: "),
              std::string::npos);

    EXPECT_EQ(error("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 5\n", "bad.obj"),
              "bad.obj: face 1: position index 5 is outside the 3 position lines so far");
    EXPECT_EQ(error("v 0 0 0\nvt 0 0\nf 1/1 1/2 1/1\n", "bad.obj"),
              "bad.obj: face 1: texture coordinate index 2 is outside the 1 texture coordinate lines so far");
    EXPECT_NE(error("f 1 2 3\n", "x.obj").find("x.obj: face 1: position index 1"), std::string::npos);
    EXPECT_NE(error("", "x.fbx").find("not a model varn imports"), std::string::npos);
    // An index no int holds is refused, not read as some other number.
    EXPECT_EQ(error("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n", "huge.obj"),
              "huge.obj: line 4: face index 99999999999999999999 is past any vertex list");
}

// A buffer file is read only as far as the document declares it: a file of 64 MiB behind a buffer of 36 bytes
// gives its first 36, and a material library refused for leaving the folder is said.
TEST(Import, ExternalFilesAreReadOnlyAsFarAsDeclared) {
    TempDir dir;
    varn::test::GltfMesh triangle;
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    triangle.bufferUri = "big.bin";
    std::string buffer = varn::test::gltfBuffer(triangle);
    {
        std::ofstream big(dir / "big.bin", std::ios::binary);
        big.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        big.seekp((std::streamoff{64} << 20) - 1);
        big.put('\0');
    }
    varn::ImportedModel model =
        varn::importModel(varn::asBytes(varn::test::gltfDocument(triangle)), "t.gltf", {}, dir.path());
    EXPECT_EQ(model.model.renderSets.at(0).groups.at(0).vertices.size(), 3u);

    // A library of more materials than a model may have is refused, naming it, before it is parsed.
    std::string many;
    for (int k = 0; k < 70000; ++k) {
        many += "newmtl m" + std::to_string(k) + "\n";
    }
    varn::test::writeFile(dir / "many.mtl", many);
    varn::test::writeFile(dir / "many.obj", "mtllib many.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    std::string error = varn::test::errorText([&] { varn::importModel(dir / "many.obj"); });
    EXPECT_NE(error.find("many.mtl: 70000 materials, more than the 65536 a model may have"), std::string::npos)
        << error;

    // Primitives past what a model may have, named in the document or unfolded by nodes that place one mesh, are
    // refused before the records are made.
    varn::test::GltfMesh one = triangle;
    one.bufferUri = "";
    std::string manyPrimitives, sceneNodes = "[";
    one.nodes = "[";
    for (int k = 0; k < 70000; ++k) {
        manyPrimitives.append("{\"attributes\":{\"POSITION\":0}},");
        one.nodes.append(k == 0 ? "" : ",").append("{\"mesh\":0}");
        sceneNodes.append(k == 0 ? "" : ",").append(std::to_string(k));
    }
    one.nodes += "]";
    one.sceneNodes = sceneNodes + "]";
    std::string placed = varn::test::gltfDocument(one);
    std::string listed = varn::test::gltfDocument(triangle);
    listed.insert(listed.find("\"primitives\":[") + 14, manyPrimitives);
    const std::pair<std::string, std::string> unfolded[] = {
        {listed, "more than 65536 primitives"},
        {placed, "the scene places more than 65536 primitives"},
    };
    for (const auto& [text, message] : unfolded) {
        std::string failed = varn::test::errorText([&] { varn::importModel(varn::asBytes(text), "u.gltf"); });
        EXPECT_NE(failed.find(message), std::string::npos) << failed.substr(0, 200);
    }

    varn::test::writeFile(dir / "c.obj", "mtllib ../outside.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    varn::CapturedDiagnostics said;
    varn::importModel(dir / "c.obj", {.diagnostics = &said});
    ASSERT_FALSE(said.warnings().empty());
    EXPECT_EQ(said.warnings()[0].message, "material library '../outside.mtl' is not a file below the OBJ's folder");
}

TEST(Import, ObjFromElsewhere) {
    // Shared position, texture and normal lines, a quad, negative indices and two materials in one object.
    std::string obj =
        "mtllib m.mtl\no box\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
        "usemtl red\nf 1/1/1 2/2/1 3/3/1 4/4/1\nusemtl blue\nf -4/-4/-1 -2/-2/-1 -1/-1/-1\no other\nf 1 2 3\n";
    TempDir dir;
    varn::test::writeFile(dir / "m.mtl", "newmtl red\nmap_Kd red.png\nnewmtl blue\nmap_Kd ../up.dds\n");
    varn::CapturedDiagnostics said;
    varn::ImportedModel model =
        varn::importModel(varn::asBytes(obj), "e.obj", {.up = varn::axes::Up::y, .diagnostics = &said}, dir.path());
    ASSERT_EQ(model.model.renderSets.size(), 2u);
    varn::Primitive records = model.model.toPrimitive();
    const auto& box = records.renderSets[0].groups;
    ASSERT_EQ(box.size(), 2u);
    EXPECT_EQ(box[0].vertices.size(), 4u);
    EXPECT_EQ(box[0].indices, (std::vector<std::int64_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(box[0].material.identifier, "red");
    EXPECT_EQ(box[0].material.diffuseMap, "red.dds");  // the game reads DDS: the visual names the one import writes
    EXPECT_EQ(box[1].vertices.size(), 3u);
    EXPECT_EQ(box[1].material.diffuseMap, "up.dds");
    // The file's y is up: its +z (toward the viewer) is the records' +y.
    EXPECT_EQ(box[1].vertices[0].normal, (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(model.model.renderSets[1].groups[0].vertices[0].normal, (std::array<double, 3>{0, 1, 0}));
    // red.png is no file here; ../up.dds lies outside the folder: both are referred to, neither converted.
    EXPECT_EQ(said.warnings().size(), 2u);
    EXPECT_TRUE(model.textures.empty());
}

// Two images that would be one DDS file are an error naming both, before anything is written; an image over the
// size limit is left out, told by its length before it is read or kept.
TEST(Import, TexturesThatCollideOrPassTheLimit) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    varn::test::writeFile(dir / "a/t.dds", "DDS ");
    varn::test::writeFile(dir / "b/t.dds", "DDS ");
    varn::test::writeFile(dir / "m.mtl", "newmtl a\nmap_Kd a/t.dds\nnewmtl b\nmap_Kd b/t.dds\n");
    varn::test::writeFile(dir / "m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf 1 3 2\n");
    std::string error = varn::test::errorText([&] { varn::importModel(dir / "m.obj"); });
    EXPECT_NE(error.find("material 'b': images 'a/t.dds' and 'b/t.dds' would both be written to 't.dds'; rename one"),
              std::string::npos)
        << error;

    // Paths that differ in their folders only are one file when the textures go beside the model, not below res.
    varn::ImportedModel two;
    two.textures = {{.label = "x/t.png", .reference = "x/t.dds", .name = "t.dds"},
                    {.label = "y/t.png", .reference = "y/t.dds", .name = "t.dds"}};
    error = varn::test::errorText([&] { varn::checkImportedTextureTargets(two, dir / "out", {}, "m.obj"); });
    EXPECT_EQ(error, "m.obj: textures 'x/t.dds' and 'y/t.dds' would both be written to '" +
                         (dir / "out/t.dds").generic_string() + "'; rename one");
    EXPECT_NO_THROW(varn::checkImportedTextureTargets(two, dir / "out", dir / "res", "m.obj"));

    // An embedded image longer than the limit is referred to, with no DDS file.
    varn::test::GltfMesh triangle;
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    triangle.textureUri = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB";  // 24 bytes
    varn::CapturedDiagnostics said;
    varn::ImportedModel model = varn::importModel(varn::asBytes(varn::test::gltfDocument(triangle)), "e.gltf",
                                                  {.maxTextureBytes = 16, .diagnostics = &said}, dir.path());
    EXPECT_TRUE(model.textures.empty());
    EXPECT_EQ(model.model.renderSets.at(0).groups.at(0).material.diffuseMap, "image_0.dds");
    ASSERT_EQ(said.warnings().size(), 1u);
    EXPECT_EQ(said.warnings()[0].message, "material 'painted': image 'image 0' is 24 bytes, over the limit of 16; "
                                          "referred to as 'image_0.dds' without a DDS file");

    // Image files over the limit, a sparse one of 3 GiB among them, are refused by their size before a byte is read.
    {
        std::ofstream sparse(dir / "big.dds", std::ios::binary);
        sparse.write("DDS ", 4);
        sparse.seekp((std::streamoff{3} << 30) - 1);
        sparse.put('\0');
    }
    varn::test::writeFile(dir / "nine.dds", "DDS 12345");
    const std::tuple<const char*, std::uint64_t, const char*> files[] = {
        {"big.dds", std::uint64_t{1} << 40, "image 'big.dds' is 3221225472 bytes, over the limit of 268435456"},
        {"nine.dds", 8, "image 'nine.dds' is 9 bytes, over the limit of 8"},
    };
    for (const auto& [name, most, message] : files) {
        varn::CapturedDiagnostics told;
        varn::ImportedTexture texture{
            .source = dir / name, .label = name, .reference = name, .name = name, .maxBytes = most};
        EXPECT_FALSE(varn::importedTextureDds(texture, told));
        ASSERT_EQ(told.warnings().size(), 1u);
        EXPECT_EQ(told.warnings()[0].message, std::string(message) + "; no DDS file written for '" + name + "'");
    }
}

#ifdef VARN_TOOL_EXE
// varn import holds textures to --max-entry-size and writes nothing when two would be one file.
TEST(VarnImport, TextureLimitAndCollisions) {
    TempDir dir;
    fs::create_directories(dir / "in/a");
    fs::create_directories(dir / "in/b");
    varn::test::writeFile(dir / "in/a/t.dds", "DDS " + std::string(2000, 'x'));
    varn::test::writeFile(dir / "in/b/u.dds", "DDS ");
    varn::test::writeFile(dir / "in/m.mtl", "newmtl a\nmap_Kd a/t.dds\nnewmtl b\nmap_Kd b/u.dds\n");
    varn::test::writeFile(dir / "in/m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf 1 3 2\n");
    auto r = varn::test::runProcess({VARN_TOOL_EXE, "import", (dir / "in/m.obj").string(), "-o",
                                     (dir / "out/m").string(), "--max-entry-size", "1K"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("image 'a/t.dds' is 2004 bytes, over the limit of 1024"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out/t.dds"));
    EXPECT_TRUE(fs::exists(dir / "out/u.dds"));

    varn::test::writeFile(dir / "in/b/t.dds", "DDS ");
    varn::test::writeFile(dir / "in/m.mtl", "newmtl a\nmap_Kd a/t.dds\nnewmtl b\nmap_Kd b/t.dds\n");
    r = varn::test::runProcess({VARN_TOOL_EXE, "import", (dir / "in/m.obj").string(), "-o", (dir / "two/m").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("images 'a/t.dds' and 'b/t.dds' would both be written to 't.dds'"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "two"));
}
#endif

#ifdef VARN_TOOL_EXE
TEST(VarnImport, ConvertImportConvert) {
    TempDir dir;
    int n = 0;
    for (const std::string& format : formats) {
        varn::test::ModelFiles files = varn::test::sampleModel(format, 60, 50, 2, n % 2 == 0, true);
        ++n;
        varn::test::writeFile(dir / "m.primitives", files.primitives);
        varn::test::writeFile(dir / "m.visual", files.visual);
        // The records as they are (z up), and read back as such: both verbs take y by default.
        auto r = varn::test::runProcess({VARN_TOOL_EXE, "convert", (dir / "m.primitives").string(), "-o",
                                         (dir / "first").string(), "--up", "z"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = varn::test::runProcess({VARN_TOOL_EXE, "import", (dir / "first/m.obj").string(), "-o",
                                    (dir / "game/res/things/m").string(), "--format", format, "--processed", "--up",
                                    "z"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir / "game/res/things/m.visual_processed"));
        r = varn::test::runProcess({VARN_TOOL_EXE, "convert", (dir / "game/res/things/m.primitives_processed").string(),
                                    "-o", (dir / "second").string(), "--up", "z"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(varn::test::readFileText(dir / "second/m.obj"), varn::test::readFileText(dir / "first/m.obj"))
            << format;
        // The textures are referred to below the model's folder in res/.
        EXPECT_NE(varn::test::readFileText(dir / "second/m.mtl").find("map_Kd things/sample_0.dds"),
                  std::string::npos);
    }
    // main reads what varn import wrote.
    auto r = varn::test::runProcess({VARN_MAIN_EXE, (dir / "game/res/things/m.primitives_processed").string()});
    EXPECT_EQ(r.status, 0) << r.err;

    auto bad = varn::test::runProcess({VARN_TOOL_EXE, "import", (dir / "first/m.mtl").string(), "-o",
                                       (dir / "x/m").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_FALSE(fs::exists(dir / "x/m.primitives"));
}
#endif

#ifdef VARN_TOOL_EXE
// An installation exported as GLB, its folder turned back into a mod package: the package holds each model under
// the installation's names with the same records (materials, nodes, box, geometry) and its textures as DDS.
TEST(VarnMod, ExportedModelsComeBackAsAPackage) {
    TempDir dir;
    fs::path game = fs::path(VARN_SOURCE_DIR) / "examples/game";
    auto r = varn::test::runProcess({VARN_TOOL_EXE, "export", "--game", game.string(), "--format", "glb", "-o",
                                     (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::create_directories(dir / "modded/res/packages");
    r = varn::test::runProcess({VARN_TOOL_EXE, "mod", (dir / "out").string(), "--game", game.string(), "-o",
                                (dir / "modded/res/packages/mod.pkg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    varn::Packages original(game);
    varn::Packages modded(dir / "modded");
    for (const std::string stem : {"models/crate", "models/barrel"}) {
        SCOPED_TRACE(stem);
        std::string suffix = original.find(stem + ".visual_processed") ? "_processed" : "";
        auto read = [&](const varn::Packages& p) {
            return varn::readModel(varn::Source{p.read(stem + ".primitives" + suffix), stem},
                                   varn::Source{p.read(stem + ".visual" + suffix), stem});
        };
        varn::Primitive a = read(original);
        varn::Primitive b = read(modded);
        EXPECT_EQ(b.nodes, a.nodes);
        EXPECT_EQ(b.boundingBox, a.boundingBox);
        ASSERT_EQ(b.renderSets.size(), a.renderSets.size());
        for (std::size_t s = 0; s < a.renderSets.size(); ++s) {
            ASSERT_EQ(b.renderSets[s].groups.size(), a.renderSets[s].groups.size());
            for (std::size_t g = 0; g < a.renderSets[s].groups.size(); ++g) {
                const varn::PrimitiveGroup& ga = a.renderSets[s].groups[g];
                const varn::PrimitiveGroup& gb = b.renderSets[s].groups[g];
                EXPECT_EQ(gb.material, ga.material);
                EXPECT_EQ(gb.indices, ga.indices);
                ASSERT_EQ(gb.vertices.size(), ga.vertices.size());
                for (std::size_t i = 0; i < ga.vertices.size(); ++i) {
                    EXPECT_EQ(gb.vertices[i].position, ga.vertices[i].position);
                }
                EXPECT_TRUE(modded.find(*ga.material.diffuseMap)) << *ga.material.diffuseMap;
            }
        }
    }
    fs::create_directories(dir / "empty");
    r = varn::test::runProcess({VARN_TOOL_EXE, "mod", (dir / "empty").string(), "-o", (dir / "e.pkg").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds no glTF, GLB or OBJ model"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "e.pkg"));
}
#endif
