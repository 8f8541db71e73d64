// End-to-end runs of `varn map` and `varn tree --format glb` with an installation: the textures the scene names land
// beside it as export lays them out, in the form asked for, and the scene refers to them by relative URIs.
#include "tests/GltfCheck.hpp"
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#ifdef VARN_TOOL_EXE

namespace varn {
namespace {

namespace fs = std::filesystem;
using test::json;

// Every file below root, by its path relative to root.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            out.insert(entry.path().lexically_relative(root).generic_string());
        }
    }
    return out;
}

// The URIs a scene's textures show to a viewer: the source image, else the DDS of MSFT_texture_dds.
std::set<std::string> textureUris(const json& doc) {
    std::set<std::string> out;
    for (const json& texture : doc.value("textures", json::array())) {
        // The preferred source: the DDS where there is one.
        std::size_t image = texture.contains("extensions")
                                ? texture["extensions"]["MSFT_texture_dds"]["source"].get<std::size_t>()
                                : texture["source"].get<std::size_t>();
        out.insert(doc["images"][image]["uri"].get<std::string>());
    }
    return out;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// An installation with the ground and decal textures of test::mapSpace (not its decal normal map) and the oak tree
// it places, with its bark texture (not the others).
fs::path installation(const fs::path& root) {
    std::string dds = test::buildDds({}, test::ddsPicture(16, 16));
    test::Installation(root).package(
        "map.pkg", {{"maps/ground.dds", dds},
                    {"decals/d.dds", dds},
                    {"trees/oak.ctree", test::buildTree(test::sampleTree())},
                    {"trees/bark.dds", dds}});
    return root;
}

TEST(MapVerb, TexturesFromTheInstallation) {
    test::TempDir dir;
    fs::path game = installation(dir / "game");
    test::writeFile(dir / "space.bin", test::mapSpace({}));
    struct Case {
        const char* textures;
        bool optimize;
        std::set<std::string> files;  // beside the scene
        std::set<std::string> uris;
    };
    // Missing textures are left out (after their warning), as export leaves them: no image dangles.
    const Case cases[] = {
        {"png", false,
         {"maps/ground.png", "decals/d.png", "trees/bark.png"},
         {"maps/ground.png", "decals/d.png", "trees/bark.png"}},
        {"dds", true,
         {"maps/ground.png", "maps/ground.dds", "decals/d.png", "decals/d.dds", "trees/bark.png",
          "trees/bark.dds"},
         {"maps/ground.dds", "decals/d.dds", "trees/bark.dds"}},
        {"both", false,
         {"maps/ground.png", "maps/ground.dds", "decals/d.png", "decals/d.dds", "trees/bark.png",
          "trees/bark.dds"},
         {"maps/ground.png", "decals/d.png", "trees/bark.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textures);
        fs::path out = dir / c.textures;
        std::vector<std::string> argv{VARN_TOOL_EXE,   "map",      "space.bin", "-o", (out / "scene.glb").string(),
                                      "--game",        game.string(), "--textures", c.textures};
        if (c.optimize) {
            argv.push_back("--optimize");
        }
        test::ProcessResult r = test::runProcess(argv, std::nullopt, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(", 3 textures\n"), std::string::npos) << r.out;
        // A texture that is missing is said once, however many materials name it.
        EXPECT_EQ(count(r.err, "texture res/decals/n.dds is missing"), 1u) << r.err;
        EXPECT_EQ(count(r.err, "texture res/trees/leaf.dds is missing"), 1u) << r.err;

        std::set<std::string> files = filesBelow(out);
        files.erase("scene.glb");
        EXPECT_EQ(files, c.files);
        test::Gltf scene = test::readGlb(out / "scene.glb");
        EXPECT_EQ(textureUris(scene.doc), c.uris);
        EXPECT_EQ(scene.doc.contains("extensionsRequired"), c.optimize);
        VARN_EXPECT_VALID(out / "scene.glb");
    }
}

TEST(MapVerb, WithoutAnInstallationReferencesOnly) {
    test::TempDir dir;
    test::writeFile(dir / "space.bin", test::mapSpace({}));
    test::ProcessResult r =
        test::runProcess({VARN_TOOL_EXE, "map", "space.bin", "-o", "out/scene.glb"}, std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(dir / "out"), std::set<std::string>{"scene.glb"});
    EXPECT_EQ(textureUris(test::readGlb(dir / "out/scene.glb").doc),
              (std::set<std::string>{"maps/ground.dds", "decals/d.dds", "decals/n.dds"}));

    r = test::runProcess({VARN_TOOL_EXE, "map", "space.bin", "-o", "other.glb", "--textures", "png"}, std::nullopt,
                         dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--game"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "other.glb"));
}

TEST(TreeVerb, GlbWithTexturesFromTheInstallation) {
    test::TempDir dir;
    fs::path game = installation(dir / "game");
    test::writeFile(dir / "oak.ctree", test::buildTree(test::sampleTree()));
    test::ProcessResult r = test::runProcess(
        {VARN_TOOL_EXE, "tree", "oak.ctree", "--format", "glb", "-o", "out/oak.glb", "--game", game.string()},
        std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(dir / "out"), (std::set<std::string>{"oak.glb", "trees/bark.png"}));
    std::set<std::string> uris = textureUris(test::readGlb(dir / "out/oak.glb").doc);
    EXPECT_EQ(uris, std::set<std::string>{"trees/bark.png"});
    EXPECT_EQ(count(r.err, "is missing"), 3u) << r.err;
}

// export --maps --trees: each space of the installation (not every ".bin" is one) as OUT/<its folder>.glb, each tree
// beside its path, their textures with the models' and referred to from each scene's folder; up to date the second
// time; neither without the flags.
TEST(ExportVerb, MapsAndTrees) {
    test::TempDir dir;
    fs::path game = installation(dir / "game");
    test::Installation(game).package("spaces.pkg", {{"spaces/town/space.bin", test::mapSpace({})},
                                                    {"spaces/town/notes.bin", "not a space"}});
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv{VARN_TOOL_EXE, "export", "--game", game.string(), "-o", "out", "--textures",
                                      "png"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::runProcess(argv, std::nullopt, dir.path());
    };
    test::ProcessResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 converted, 0 failed, 0 up to date, 0 textures\n");

    r = run({"--maps", "--trees"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 converted, 0 failed, 0 up to date, 3 textures\n");
    // Each scene carries the stamp of what made it, as a model does.
    EXPECT_EQ(filesBelow(dir / "out"),
              (std::set<std::string>{"spaces/town.glb", "spaces/.town.glb.stamp", "trees/oak.glb",
                                     "trees/.oak.glb.stamp", "maps/ground.png", "decals/d.png", "trees/bark.png"}));
    std::set<std::string> town = textureUris(test::readGlb(dir / "out/spaces/town.glb").doc);
    EXPECT_TRUE(town.contains("../maps/ground.png"));
    EXPECT_TRUE(town.contains("../trees/bark.png"));
    EXPECT_TRUE(textureUris(test::readGlb(dir / "out/trees/oak.glb").doc).contains("bark.png"));
    EXPECT_NE(r.err.find("res/spaces/town/space.bin: texture res/decals/n.dds is missing"), std::string::npos)
        << r.err;

    r = run({"--maps", "--trees", "spaces"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 converted, 0 failed, 1 up to date, 0 textures\n");
    test::placeTextures(dir / "out", {"decals/n.dds", "trees/twig.dds", "trees/leaf.dds", "trees/card.dds"}, true);
    VARN_EXPECT_VALID(dir / "out/spaces/town.glb");
}

}  // namespace
}  // namespace varn

#endif
