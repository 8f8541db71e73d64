// Model objects: the .model reader, the chain of levels of detail with its limits, and convert of a .model.
#include "tests/GltfCheck.hpp"
#include "tests/support/Capture.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/ShownPaths.hpp"
#include "varn/model/ModelFile.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace varn;
using nlohmann::json;

namespace {

TEST(ModelFileRead, PackedAndPlainGiveEveryField) {
    Element tree = test::modelObjectTree({"vehicles/a/lod0/Hull", false, " vehicles/a/lod1/Hull\n", " 20.5 "});
    for (const std::string& bytes : {test::packXml(tree), toXmlText(tree)}) {
        ModelFile m = readModelFile(toBytes(bytes), "Hull.model");
        EXPECT_EQ(m.visual, "vehicles/a/lod0/Hull");
        EXPECT_FALSE(m.nodeless);
        EXPECT_EQ(m.parent, "vehicles/a/lod1/Hull");
        EXPECT_EQ(m.extent, 20.5);
        ASSERT_TRUE(m.visibilityBox);
        EXPECT_EQ((*m.visibilityBox)[0], (std::vector<double>{-1, -2, -3}));
        EXPECT_EQ((*m.visibilityBox)[1], (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(m.materialNames, (std::vector<std::string>{"hull", "tracks"}));
        EXPECT_EQ(m.castsShadow, true);
        ASSERT_TRUE(m.metaData);
        EXPECT_EQ(m.metaData->find("author")->text.view(), "tests");
    }
    ModelFile nodeless =
        readModelFile(toBytes(toXmlText(test::modelObjectTree({"a/b", true, std::nullopt, std::nullopt}))), "b.model");
    EXPECT_EQ(nodeless.visual, "a/b");
    EXPECT_TRUE(nodeless.nodeless);
    EXPECT_FALSE(nodeless.parent || nodeless.extent);
    EXPECT_EQ(test::errorText([] {
                  readModelFile(toBytes(toXmlText(test::modelObjectTree({"a/b", false, {}, "far"}))), "b.model");
              }),
              "b.model: extent: 'far' is not a number");
}

// Levels are found below the folder the first model's own visual path shows to be the top of its resources, in
// any letter case; a loop or a chain past the limit is an error naming the chain.
TEST(ModelChain, FollowsParentsAndStopsAtLoopsAndDepth) {
    test::TempDir dir;
    test::writeModelChain(dir / "res", 3);
    ModelObject object = openModelObject(dir / "res/vehicles/tank/lod0/Hull.model");
    EXPECT_EQ(object.folder.root(), dir / "res");
    ASSERT_EQ(object.levels.size(), 3u);
    EXPECT_EQ(object.levels[2].name, test::shown(dir / "res/vehicles/tank/lod2/Hull.model"));
    EXPECT_EQ(object.levels[1].model.extent, 40);
    EXPECT_EQ(object.filesOf(2).first, dir / "res/vehicles/tank/lod2/Hull.primitives_processed");
    EXPECT_EQ(object.filesOf(2).second, dir / "res/vehicles/tank/lod2/Hull.visual_processed");

    // A model object above its visual's folder finds the same top.
    test::writeFile(dir / "res/vehicles/tank/Tank.model",
                    test::packXml(test::modelObjectTree({"vehicles/tank/lod1/Hull", false, {}, {}})));
    ModelObject above = openModelObject(dir / "res/vehicles/tank/Tank.model");
    EXPECT_EQ(above.folder.root(), dir / "res");
    EXPECT_EQ(above.filesOf(0).first, dir / "res/vehicles/tank/lod1/Hull.primitives_processed");

    // A parent in another letter case, and one that is not there.
    fs::rename(dir / "res/vehicles/tank/lod2", dir / "res/vehicles/tank/LOD2");
    EXPECT_EQ(openModelObject(dir / "res/vehicles/tank/lod0/Hull.model").levels.size(), 3u);
    fs::remove_all(dir / "res/vehicles/tank/LOD2");
    CapturedDiagnostics said;
    EXPECT_EQ(openModelObject(dir / "res/vehicles/tank/lod0/Hull.model", &said).levels.size(), 2u);
    ASSERT_EQ(said.warnings().size(), 1u);
    EXPECT_NE(said.warnings()[0].message.find("parent 'vehicles/tank/lod2/Hull' of "), std::string::npos);

    test::TempDir loop;
    test::writeModelChain(loop / "res", 3, true);
    const fs::path first = loop / "res/vehicles/tank/lod0/Hull.model";
    EXPECT_EQ(test::errorText([&] { openModelObject(first); }),
              test::shown(first) + ": the levels of detail loop: " + test::shown(first) + " -> " +
                  test::shown(loop / "res/vehicles/tank/lod1/Hull.model") + " -> " +
                  test::shown(loop / "res/vehicles/tank/lod2/Hull.model") + " -> " + test::shown(first));

    // Each parent a new name, without end.
    auto level = [](std::size_t i) {
        return std::pair<std::string, Bytes>(
            fmt::format("m{}", i),
            toBytes(test::packXml(test::modelObjectTree({"v", false, fmt::format("m{}", i + 1), "1"}))));
    };
    ModelLevel start{"m0", readModelFile(level(0).second, "m0")};
    std::string message = test::errorText([&] {
        modelChain(start, [&](const std::string& r) { return std::optional(level(std::stoul(r.substr(1)))); });
    });
    EXPECT_EQ(message,
              "m0: the levels of detail run 1000 deep or more: m0 -> m1 -> m2 -> m3 -> ... (994 more) -> "
              "m997 -> m998 -> m999 -> m1000");
}

#ifdef VARN_TOOL_EXE

TEST(ConvertVerb, ModelObjectsAndTheirLevels) {
    test::TempDir dir;
    test::writeModelChain(dir / "res", 3);
    test::placeTextures(dir.path(), {"maps/sample_0.dds", "maps/sample_normal.dds"}, true);  // beside the outputs
    const std::string model = (dir / "res/vehicles/tank/lod0/Hull.model").string();
    auto convert = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {VARN_TOOL_EXE, "convert"});
        args.push_back(model);
        return test::runProcess(args, std::nullopt, dir.path());
    };
    test::ProcessResult r = convert({"-o", "first.glb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readGlb(dir / "first.glb").doc["accessors"][0]["count"], 12);
    r = convert({"--lod", "2", "-o", "third.glb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readGlb(dir / "third.glb").doc["accessors"][0]["count"], 20);
    r = convert({"--lod", "3", "-o", "none.glb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--lod 3: the model has 3 levels of detail (0 to 2)"), std::string::npos) << r.err;
    EXPECT_EQ(convert({"--lods", "-o", "x.obj"}).status, 2);

    for (const char* out : {"all.glb", "all.gltf"}) {
        SCOPED_TRACE(out);
        r = convert({"--lods", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        VARN_EXPECT_VALID(dir / out);
    }
    json doc = test::readGlb(dir / "all.glb").doc;
    const json& top = doc["nodes"][0];
    ASSERT_EQ(top["children"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const json& level = doc["nodes"][top["children"][i].get<std::size_t>()];
        EXPECT_EQ(level["name"], "lod" + std::to_string(i));
        EXPECT_EQ(level["extras"]["varn"]["visual"], "vehicles/tank/lod" + std::to_string(i) + "/Hull");
        if (i < 2) {
            EXPECT_EQ(level["extras"]["varn"]["extent"], 20.0 * (i + 1));
        } else {
            EXPECT_TRUE(level["extras"]["varn"]["extent"].is_null());
        }
    }
    EXPECT_EQ(doc["meshes"].size(), 3u);
}

#endif

}  // namespace
