// Spaces and compiled trees as glTF scenes: the layout of the scene, placements and their matrices in glTF's
// axes, the reading of index geometry as an index section, trees from an installation, and bad input.
#include "tests/GltfCheck.hpp"
#include "tests/support/Capture.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"
#include "varn/varn.hpp"

#include "varn/core/Platform.hpp"

#include <gtest/gtest.h>


namespace varn {
namespace {

namespace fs = std::filesystem;
using test::json;

fs::path freshFolder(const std::string& tag) {
    fs::path dir = fs::temp_directory_path() / ("varn_map_" + tag + "_" + std::to_string(varn::platform::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

MapSpace spaceOf(const std::string& bytes) {
    return SpaceReader().read(Bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                                    reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()),
                              "space.bin");
}

test::Gltf glbOf(const std::string& bytes, const fs::path& dir) {
    test::writeFile(dir / "scene.glb", bytes);
    return test::readGlb(dir / "scene.glb");
}

// A stored row-vector matrix in glTF's column-major order and axes, whose first axis is the stored first
// mirrored: C M C with C = diag(-1, 1, 1, 1) flips the entries that mix the first axis with another, written
// column by column.
std::vector<double> expectedMatrix(const test::Floats& m) {
    std::vector<double> out(16);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            double sign = (r == 0) != (c == 0) ? -1.0 : 1.0;
            out[r * 4 + c] = sign * m[r * 4 + c];
        }
        out[r * 4 + 3] = r == 3 ? 1 : 0;
    }
    return out;
}

// Stand-in texture files for every image the scene refers to, so the validator finds what it opens.
fs::path withTextures(const fs::path& file) {
    json doc = file.extension() == ".glb" ? test::readGlb(file).doc : test::readGltf(file).doc;
    std::vector<std::string> dds;
    for (const json& image : doc.value("images", json::array())) {
        std::string uri = image["uri"].get<std::string>();
        if (uri.ends_with(".png")) {
            fs::create_directories((file.parent_path() / uri).parent_path());
            test::writeFile(file.parent_path() / uri, test::pngFile());
        } else {
            dds.push_back(uri);
        }
    }
    test::placeTextures(file.parent_path(), dds, false);
    return file;
}

std::vector<std::string> childNames(const json& doc, std::size_t root) {
    std::vector<std::string> out;
    for (const json& child : doc["nodes"][root].value("children", json::array())) {
        out.push_back(doc["nodes"][child.get<std::size_t>()]["name"].get<std::string>());
    }
    return out;
}

TEST(MapScene, NodesMatricesAndMeshesMatchTheChunks) {
    test::MapLayout layout{.models = 3, .placed = 2, .placements = 5, .trees = 2, .water = 2, .decals = 3};
    MapSpace space = spaceOf(test::mapSpace(layout));
    CapturedDiagnostics said;
    MapSceneSummary summary;
    fs::path dir = freshFolder("layout");
    test::Gltf gltf = glbOf(mapSceneGlb(space, {.diagnostics = &said}, &summary), dir);
    const json& doc = gltf.doc;

    ASSERT_EQ(doc["scenes"][0]["nodes"], json({0, 1, 2, 3}));
    const char* roots[] = {"models", "trees", "water", "decals"};
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(doc["nodes"][r]["name"], roots[r]);
        EXPECT_FALSE(doc["nodes"][r].contains("matrix"));
    }
    EXPECT_EQ(doc["nodes"].size(), 4u + 5 + 2 + 2 + 3);
    // Placements by model, each model's in the order of its matrices.
    EXPECT_EQ(childNames(doc, 0), (std::vector<std::string>{"objects/box0", "objects/box0", "objects/box0",
                                                            "objects/box1", "objects/box1"}));
    EXPECT_EQ(childNames(doc, 1), (std::vector<std::string>{"trees/oak", "trees/oak"}));
    EXPECT_EQ(childNames(doc, 2), (std::vector<std::string>{"water_0", "water_1"}));
    EXPECT_EQ(childNames(doc, 3), (std::vector<std::string>{"decal_0", "decal_1", "decal_2"}));

    // Instancing by reference: every placement of a model names its one mesh.
    const json& models = doc["nodes"][0]["children"];
    const std::uint32_t placements[] = {0, 2, 4, 1, 3};
    for (std::size_t i = 0; i < 5; ++i) {
        std::uint32_t p = placements[i];
        const json& node = doc["nodes"][models[i].get<std::size_t>()];
        EXPECT_EQ(node["mesh"], p % 2) << p;
        // The identity is left out, as glTF's default.
        std::vector<double> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        EXPECT_EQ(node.value("matrix", identity), expectedMatrix(test::mapPlacement(p))) << p;
        EXPECT_EQ(node["extras"]["model"], p % 2);
        EXPECT_EQ(node["extras"]["from"], p % 2);
        EXPECT_EQ(node["extras"]["to"], p % 2 + 1);
    }
    ASSERT_GE(doc["meshes"].size(), 2u);
    for (std::size_t m = 0; m < 2; ++m) {
        const json& mesh = doc["meshes"][m];
        ASSERT_EQ(mesh["primitives"].size(), 2u);
        // The sides take 16 vertices, top and bottom 8: each primitive the vertex range of its group.
        EXPECT_EQ(doc["accessors"][mesh["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()]["count"], 16);
        EXPECT_EQ(doc["accessors"][mesh["primitives"][1]["attributes"]["POSITION"].get<std::size_t>()]["count"], 8);
        EXPECT_EQ(mesh["primitives"][1]["extras"]["group_index"], 1);
        EXPECT_EQ(mesh["primitives"][0]["material"], m == 0 ? 0 : 1);
        EXPECT_TRUE(mesh["extras"].contains("bounding_box_real"));
    }
    // The stored triangles (b, b+1, b+2), (b, b+2, b+3) reversed and made relative to the group's first vertex.
    std::vector<double> top = gltf.values(doc["meshes"][0]["primitives"][1]["indices"].get<std::size_t>());
    EXPECT_EQ(top, (std::vector<double>{2, 1, 0, 3, 2, 0, 6, 5, 4, 7, 6, 4}));

    // Without an installation the trees are nodes without a mesh, the tree named once.
    const json& tree = doc["nodes"][doc["nodes"][1]["children"][0].get<std::size_t>()];
    EXPECT_FALSE(tree.contains("mesh"));
    EXPECT_EQ(tree["matrix"].get<std::vector<double>>(),
              expectedMatrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, 0, 5, 1}));
    ASSERT_EQ(said.warnings().size(), 1u);
    EXPECT_NE(said.warnings()[0].message.find("'trees/oak'"), std::string::npos);

    const json& water = doc["nodes"][doc["nodes"][2]["children"][1].get<std::size_t>()];
    EXPECT_EQ(water["extras"]["width"], 60);
    EXPECT_EQ(water["extras"]["orientation"], 0.5);
    const json& decal = doc["nodes"][doc["nodes"][3]["children"][2].get<std::size_t>()];
    EXPECT_EQ(decal["extras"]["int0"], 3);
    EXPECT_EQ(decal["extras"]["int20+"], json({2, 0xFFFF}));
    EXPECT_EQ(decal["extras"]["diffuse"], "decals/d.dds");

    // The space's material: the texture slot with ".tga" read as ".dds", the rest in extras.
    const json& material = doc["materials"][0];
    EXPECT_EQ(material["doubleSided"], true);
    EXPECT_EQ(material["extras"]["fx"], "shaders/std_effects/normalmap.fx");
    EXPECT_EQ(material["extras"]["properties"]["specularPower"], 16.0);
    std::size_t texture = material["pbrMetallicRoughness"]["baseColorTexture"]["index"].get<std::size_t>();
    std::size_t image = doc["textures"][texture]["extensions"]["MSFT_texture_dds"]["source"].get<std::size_t>();
    EXPECT_EQ(doc["images"][image]["uri"], "maps/ground.dds");

    EXPECT_EQ(summary.models, 3u);
    EXPECT_EQ(summary.unplacedModels, 1u);
    EXPECT_EQ(summary.modelNodes, 5u);
    EXPECT_EQ(summary.treesWithoutMesh, 1u);
    VARN_EXPECT_VALID(withTextures(dir / "scene.glb"));
}

// Index geometry that is not an index section, or whose values do not fit the vertex geometry, leaves its group out
// with one warning naming the model, the group and what did not fit; the model's nodes stay.
TEST(MapScene, IndexGeometryThatDoesNotFitLeavesItsGroupOut) {
    struct Case {
        const char* what;
        std::string index;
        const char* expected;
    };
    std::vector<std::uint32_t> triangle{0, 1, 2};
    const Case cases[] = {
        {"raw words", test::words({0, 1, 2}), "no index section"},
        {"group past the table", test::indexSection("list", triangle, {}), "group_index 0 is outside its 0 groups"},
        {"indices past the section", test::indexSection("list", triangle, {{0, 2, 0, 3}}), "takes indices 0 to 6"},
        {"vertices past the geometry", test::indexSection("list", triangle, {{0, 1, 0, 9}}), "takes vertices 0 to 9"},
        {"index past the group", test::indexSection("list32", {0, 1, 3}, {{0, 1, 0, 3}}), "outside the group's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string geometry = test::bwsg({{1, "m.vertices"}, {2, "m.indices"}, {3, "xyznuvtb"}},
                                       {{1, 0, 1, 4, 3}, {2, 1, 2, 0, 3}},
                                       {{0, 32, 128, 0, 0}, {1, 0, static_cast<std::uint32_t>(c.index.size()), 1, 0}},
                                       {test::vertices(32, std::vector<test::VertexRow>(4)), c.index});
        test::BsmoTables models;
        models.nodeRanges = {{0, 0}};
        models.models = {{{}, 1, 0, 0}};
        models.nodes = {{0, 0}};
        models.groups = {{0, 0, 0, 0, 2, 3, 0}};
        std::string bytes = test::space({{"BWST", test::strings({{1, "m"}, {2, "m.vertices"}, {3, "m.indices"}})},
                                         {"BWSG", geometry},
                                         {"BSMA", test::bsma({{}}, {}, {})},
                                         {"BSMI", test::bsmi({test::matrix(0)}, {0})},
                                         {"BSMO", test::bsmo(models)}});
        CapturedDiagnostics said;
        MapSceneSummary summary;
        fs::path dir = freshFolder("index");
        test::Gltf gltf = glbOf(mapSceneGlb(spaceOf(bytes), {.diagnostics = &said}, &summary), dir);
        ASSERT_EQ(said.warnings().size(), 1u);
        std::string message = said.warnings()[0].message;
        EXPECT_NE(message.find("model 'm' group 0"), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_EQ(summary.groupsLeftOut, 1u);
        EXPECT_EQ(childNames(gltf.doc, 0), std::vector<std::string>{"m"});
        EXPECT_FALSE(gltf.doc["nodes"][4].contains("mesh"));
        EXPECT_FALSE(gltf.doc.contains("meshes"));
        VARN_EXPECT_VALID(withTextures(dir / "scene.glb"));
    }
}

// The sample space holds every chunk kind; its index geometry is three raw words.
TEST(MapScene, SampleSpaceKeepsItsNodes) {
    CapturedDiagnostics said;
    fs::path dir = freshFolder("sample");
    test::Gltf gltf = glbOf(mapSceneGlb(spaceOf(test::sampleSpace()), {.diagnostics = &said}), dir);
    EXPECT_EQ(childNames(gltf.doc, 0), std::vector<std::string>{"house"});
    EXPECT_EQ(childNames(gltf.doc, 1), (std::vector<std::string>{"trees/oak", "trees/oak"}));
    EXPECT_EQ(childNames(gltf.doc, 2), std::vector<std::string>{"water_0"});
    EXPECT_EQ(childNames(gltf.doc, 3), std::vector<std::string>{"decal_0"});
    EXPECT_EQ(said.warnings().size(), 2u);  // the group left out, the tree without a mesh
    VARN_EXPECT_VALID(withTextures(dir / "scene.glb"));
}

TEST(MapScene, OptionsLeaveOutTreesWaterAndDecals) {
    MapSpace space = spaceOf(test::mapSpace({}));
    CapturedDiagnostics said;
    fs::path dir = freshFolder("options");
    test::Gltf gltf = glbOf(
        mapSceneGlb(space, {.trees = false, .water = false, .decals = false, .diagnostics = &said}), dir);
    EXPECT_EQ(gltf.doc["nodes"].size(), 4u + 3);
    for (std::size_t r = 1; r < 4; ++r) {
        EXPECT_FALSE(gltf.doc["nodes"][r].contains("children"));
    }
    EXPECT_TRUE(said.warnings().empty());
}

// Trees from an installation: the name as a path below res/, then with ".ctree"; one mesh for every placement.
TEST(MapScene, TreesFromTheInstallation) {
    fs::path game = freshFolder("game");
    fs::create_directories(game / "res/packages");
    fs::create_directories(game / "res/trees");
    test::TreeFileData data = test::sampleTree();
    data.parts[2].lods = {{0, 1}};  // leaves: not a triangle list, so points
    test::writeFile(game / "res/trees/oak.ctree", test::buildTree(data));
    Packages packages(game);
    CapturedDiagnostics said;
    MapSceneSummary summary;
    fs::path dir = freshFolder("trees");
    MapSceneOptions options{.game = &packages, .diagnostics = &said};
    test::Gltf gltf = glbOf(mapSceneGlb(spaceOf(test::mapSpace({.trees = 3})), options, &summary), dir);
    EXPECT_TRUE(said.warnings().empty());
    EXPECT_EQ(summary.treesWithoutMesh, 0u);
    const json& doc = gltf.doc;
    std::set<std::size_t> meshes;
    for (const json& child : doc["nodes"][1]["children"]) {
        meshes.insert(doc["nodes"][child.get<std::size_t>()]["mesh"].get<std::size_t>());
    }
    ASSERT_EQ(meshes.size(), 1u);
    const json& mesh = doc["meshes"][*meshes.begin()];
    ASSERT_EQ(mesh["primitives"].size(), 4u);
    EXPECT_FALSE(mesh["primitives"][0].contains("mode"));
    EXPECT_EQ(mesh["primitives"][2]["mode"], 0);
    EXPECT_TRUE(mesh["primitives"][2]["attributes"].contains("_VN"));
    VARN_EXPECT_VALID(withTextures(dir / "scene.glb"));
}

// A scene with optimize: the same nodes and matrices, every mesh reordered, quantized and compressed (tree leaves as
// points too), valid, and what three.js makes of it is what it makes of the plain scene.
TEST(MapScene, OptimizedSceneIsValidAndOpensInThree) {
    fs::path game = freshFolder("optgame");
    fs::create_directories(game / "res/packages");
    fs::create_directories(game / "res/trees");
    test::TreeFileData data = test::sampleTree();
    data.parts[2].lods = {{0, 1}};  // leaves as points
    test::writeFile(game / "res/trees/oak.ctree", test::buildTree(data));
    Packages packages(game);
    MapSpace space = spaceOf(test::mapSpace({.models = 3, .placed = 2, .placements = 7, .trees = 2, .decals = 2}));
    fs::path dir = freshFolder("optimize");
    MapSceneOptions options{.game = &packages, .diagnostics = &Diagnostics::silent()};
    MapSceneSummary plainSummary, smallSummary;
    test::writeFile(dir / "plain.glb", mapSceneGlb(space, options, &plainSummary));
    options.optimize = true;
    std::string small = mapSceneGlb(space, options, &smallSummary);
    EXPECT_EQ(small, mapSceneGlb(space, options));
    test::writeFile(dir / "small.glb", small);
    EXPECT_EQ(smallSummary.modelNodes, plainSummary.modelNodes);
    test::Gltf plain = test::readGlb(dir / "plain.glb");
    test::Gltf smaller = test::readGlb(dir / "small.glb");
    EXPECT_EQ(smaller.doc["extensionsRequired"], json({"KHR_mesh_quantization", "EXT_meshopt_compression"}));
    // Every node stays as it was, with its matrix: a mesh that placements with their own matrix show keeps float
    // positions; one shown at the identity only gets integers, and its node the matrix that scales them back.
    ASSERT_EQ(smaller.doc["nodes"].size(), plain.doc["nodes"].size());
    for (std::size_t n = 0; n < plain.doc["nodes"].size(); ++n) {
        json after = smaller.doc["nodes"][n];
        const json& before = plain.doc["nodes"][n];
        if (before.contains("mesh")) {
            const json& mesh = smaller.doc["meshes"][before["mesh"].get<std::size_t>()];
            std::size_t position = mesh["primitives"][0]["attributes"]["POSITION"].get<std::size_t>();
            bool integers = smaller.doc["accessors"][position]["componentType"] == 5123;
            EXPECT_EQ(integers, !before.contains("matrix") && after.contains("matrix")) << n;
            if (integers) {
                after.erase("matrix");
            }
        }
        EXPECT_EQ(after, before) << n;
    }
    ASSERT_EQ(smaller.doc["meshes"].size(), plain.doc["meshes"].size());
    const json& leaves = smaller.doc["meshes"][plainSummary.meshes]["primitives"][2];
    EXPECT_EQ(leaves["mode"], 0);
    EXPECT_TRUE(leaves["attributes"].contains("_VN"));
    writeMapScene(space, dir / "small.gltf", {.binary = false, .game = &packages,
                                              .diagnostics = &Diagnostics::silent(), .optimize = true});
    EXPECT_EQ(test::readGltf(dir / "small.gltf").doc["meshes"], smaller.doc["meshes"]);
    VARN_EXPECT_VALID(withTextures(dir / "small.glb"));
    VARN_EXPECT_VALID(withTextures(dir / "small.gltf"));

    std::string three = std::string(VARN_SOURCE_DIR) + "/tests/gltf/three.mjs";
    if (!test::linuxTool("/usr/bin/node") ||
        !fs::exists(std::string(VARN_SOURCE_DIR) + "/.tools/node_modules/three/package.json")) {
        GTEST_SKIP() << "node or three.js is not installed";
    }
    test::ProcessResult opened = test::runProcess({"/usr/bin/node", three, (dir / "small.glb").string(), "--no-textures"});
    ASSERT_EQ(opened.status, 0) << opened.err;
    test::ProcessResult reference =
        test::runProcess({"/usr/bin/node", three, (dir / "plain.glb").string(), "--no-textures"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    json meshes = json::parse(opened.out);
    json expected = json::parse(reference.out);
    ASSERT_EQ(meshes.size(), expected.size());
    ASSERT_GT(meshes.size(), 7u);
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        SCOPED_TRACE(expected[m]["name"].get<std::string>());
        EXPECT_EQ(meshes[m]["indices"], expected[m]["indices"]);
        EXPECT_EQ(meshes[m]["attributes"], expected[m]["attributes"]);
        // Where the scene puts each mesh: within the quantization steps of the placed boxes.
        for (std::size_t k = 0; k < 3; ++k) {
            double size = expected[m]["max"][k].get<double>() - expected[m]["min"][k].get<double>();
            double tolerance = 1e-3 * (size + 1);
            EXPECT_NEAR(meshes[m]["min"][k].get<double>(), expected[m]["min"][k].get<double>(), tolerance);
            EXPECT_NEAR(meshes[m]["max"][k].get<double>(), expected[m]["max"][k].get<double>(), tolerance);
        }
    }
}

TEST(TreeGltf, TrianglesPointsAndLeafAttributes) {
    test::TreeFileData data = test::sampleTree();
    data.parts[2].lods = {{0, 1, 2, 2, 1}, {0, 1, 2}};  // leaves: LOD 0 is no triangle list, LOD 1 is
    std::string bytes = test::buildTree(data);
    Tree tree = readTree(Source{ByteView(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()), "t.ctree"});
    fs::path dir = freshFolder("tree");
    writeTreeGltf(tree, dir / "t.glb");
    test::Gltf gltf = test::readGlb(dir / "t.glb");
    ASSERT_EQ(gltf.doc["meshes"].size(), 4u);
    EXPECT_EQ(gltf.doc["nodes"][2]["name"], "leaves");
    EXPECT_EQ(gltf.doc["meshes"][2]["primitives"][0]["mode"], 0);
    EXPECT_FALSE(gltf.doc["meshes"][0]["primitives"][0].contains("mode"));
    // Stock triangles (0 1 2) (2 1 0) reversed, since glTF's axes mirror the stored first one; positions
    // (s0, s1, s2) as (-s0, s1, s2).
    EXPECT_EQ(gltf.values(gltf.doc["meshes"][0]["primitives"][0]["indices"].get<std::size_t>()),
              (std::vector<double>{2, 1, 0, 0, 1, 2}));
    EXPECT_EQ(gltf.attribute(0, "POSITION")[4], 1.5);
    EXPECT_EQ(gltf.attribute(0, "POSITION")[5], -1.0);
    EXPECT_EQ(gltf.attribute(2, "_WIDTH")[0], 1.5);
    EXPECT_EQ(gltf.attribute(2, "_VN")[0], 2.0);
    VARN_EXPECT_VALID(withTextures(dir / "t.glb"));

    writeTreeGltf(tree, dir / "t1.gltf", {.binary = false, .lod = 1});
    test::Gltf text = test::readGltf(dir / "t1.gltf");
    EXPECT_FALSE(text.doc["meshes"][2]["primitives"][0].contains("mode"));
    VARN_EXPECT_VALID(withTextures(dir / "t1.gltf"));

    // Optimized, the leaves stay points with their attributes.
    writeTreeGltf(tree, dir / "small.glb", {.optimize = true});
    test::Gltf small = test::readGlb(dir / "small.glb");
    EXPECT_EQ(small.doc["meshes"][2]["primitives"][0]["mode"], 0);
    EXPECT_EQ(small.doc["accessors"][small.doc["meshes"][2]["primitives"][0]["attributes"]["_WIDTH"].get<std::size_t>()]
                  ["count"],
              gltf.doc["accessors"][gltf.doc["meshes"][2]["primitives"][0]["attributes"]["_WIDTH"].get<std::size_t>()]
                  ["count"]);
    VARN_EXPECT_VALID(withTextures(dir / "small.glb"));
}

// A chunk decoder's error surfaces with its chunk and offset, and no file appears.
TEST(MapScene, ChunkErrorsSurfaceAndNoFileIsWritten) {
    MapSpace space = spaceOf(test::mapSpace({}));
    space.setChunk("bsmo", Bytes(4));
    fs::path dir = freshFolder("bad");
    try {
        writeMapScene(space, dir / "scene.glb");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("bsmo"), std::string::npos) << e.what();
        EXPECT_TRUE(e.offset().has_value());
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(MapScene, GltfAndGlbHoldTheSameScene) {
    MapSpace space = spaceOf(test::mapSpace({}));
    fs::path dir = freshFolder("forms");
    CapturedDiagnostics said;
    writeMapScene(space, dir / "a.glb", {.diagnostics = &said});
    writeMapScene(space, dir / "b.gltf", {.binary = false, .diagnostics = &said});
    test::Gltf glb = test::readGlb(dir / "a.glb");
    test::Gltf text = test::readGltf(dir / "b.gltf");
    EXPECT_EQ(glb.buffer, text.buffer);
    EXPECT_EQ(glb.doc["nodes"], text.doc["nodes"]);
    EXPECT_EQ(test::readFileText(dir / "a.glb"), mapSceneGlb(space, {.diagnostics = &said}));
    VARN_EXPECT_VALID(withTextures(dir / "b.gltf"));
}

}  // namespace
}  // namespace varn
