// End-to-end runs of `varn export` over generated installations: packaged and loose models, textures, a loose
// override, a malformed model, a broken package and a visual whose texture path tries to leave res/.
#include "tests/ColladaCheck.hpp"
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/ShownPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#ifdef VARN_TOOL_EXE

using namespace varn::test;
namespace fs = std::filesystem;

namespace {

// A model of `groups` groups; group g names the texture maps/sample_g.tga and all name maps/sample_normal.tga.
ModelFiles model(std::size_t groups, std::size_t vertices = 12) {
    // Two triangles go to each group, while the vertex count is for the whole model: model(2) has
    // 12 vertices and 4 triangles.
    return sampleModel("xyznuv", vertices, 2 * groups, groups, false);
}

// Swaps one path inside the bytes of the visual, at its first occurrence. The texture named by
// `from` has to be in the model: otherwise the expectation records a failure and replace throws
// std::out_of_range.
ModelFiles withTexture(ModelFiles files, const std::string& from, const std::string& to) {
    std::size_t at = files.visual.find(from);
    EXPECT_NE(at, std::string::npos);
    files.visual.replace(at, from.size(), to);
    return files;
}

// The visual takes the same suffix as its primitives: "a.primitives_processed" goes with
// "a.visual_processed".
std::vector<PackageEntry> entries(const std::string& primitives, const ModelFiles& files) {
    std::string visual = primitives.substr(0, primitives.rfind('.')) + ".visual";
    if (primitives.ends_with("_processed")) {
        visual += "_processed";
    }
    return {{primitives, files.primitives}, {visual, files.visual}};
}

// Chains lists of package entries, so one package can hold several models next to hand-written
// files.
std::vector<PackageEntry> operator+(std::vector<PackageEntry> a, const std::vector<PackageEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every file below root by path relative to it, with its bytes; the hidden stamps that say what made each output
// are left out.
std::map<std::string, std::string> tree(const fs::path& root) {
    // A sorted map makes two trees comparable with ==, which covers names and contents at once.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !(name.starts_with(".") && name.ends_with(".stamp"))) {
            // Relative names with forward slashes let trees under different roots compare equal.
            files[entry.path().lexically_relative(root).generic_string()] = readFileText(entry.path());
        }
    }
    return files;
}

// Splits at newlines. A newline at the end adds no empty last line, so the size is the number of
// records in a report or list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Counts how often a part occurs; the search goes on one character after each hit, so overlapping
// hits count.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

struct Game {
    // Comes first because root is derived from it.
    TempDir dir;
    fs::path root = dir / "game";

    Game() {
        ModelFiles crate = model(3);
        Installation(root)
            .package("textures.pkg", {{"maps/sample_0.dds", "dds 0"},
                                      {"maps/sample_1.dds", "dds 1"},
                                      {"Maps/Sample_Normal.dds", "dds normal"},
                                      {"maps/unused.dds", "dds unused"}})
            .package("vehicles.pkg", entries("Vehicles/Tank/Hull.primitives_processed", model(2)) +
                                         entries("vehicles/crate.primitives", model(1)) +
                                         entries("vehicles/both.primitives", model(1)) +
                                         entries("vehicles/both.primitives_processed",
                                                 withTexture(model(2), "maps/sample_1.tga", ".\\Maps\\Sample_1.tga")))
            .package("props.pkg", std::vector<PackageEntry>{{"props/bad.primitives", "not a primitives file"},
                                                            {"props/bad.visual", model(1).visual}} +
                                      entries("props/evil.primitives",
                                              withTexture(model(1), "maps/sample_0.tga", "maps/../../outside.tga")))
            // The loose copy wins over the packaged one; its third group names a texture nobody has.
            .loose("vehicles/crate.primitives", crate.primitives)
            .loose("vehicles/crate.visual", crate.visual)
            .loose("Loose/Thing.primitives", model(1).primitives)
            .loose("Loose/Thing.visual", model(1).visual)
            // The model object of the hull (its visual named in another case), and one that is no XML.
            .loose("vehicles/Tank/Hull.model", packXml(modelObjectTree({"vehicles/tank/HULL", false, {}, {}})))
            .loose("vehicles/broken.model", "not XML");
        writeFile(root / "res/packages/broken.pkg", "PK\x03\x04 this is no archive");
    }

    // Runs the exporter from the temporary folder, which is why outputs, reports and caches are
    // given as short relative names.
    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {VARN_TOOL_EXE, "export", "--game", root.string()});
        return runProcess(args, std::nullopt, dir.path());
    }
};

// The models an export selects, in the order it lists them. Packaged names appear in lower case
// and loose ones as they are on disk, so "Loose" sorts first. The plain "both" is absent because
// the processed one replaces it. Tests refer to entries by index, so inserting one shifts those
// uses.
const std::vector<std::string> ALL_MODELS{"Loose/Thing.primitives",    "props/bad.primitives",
                                          "props/evil.primitives",     "vehicles/both.primitives_processed",
                                          "vehicles/crate.primitives", "vehicles/tank/hull.primitives_processed"};

}  // namespace

TEST(ExportVerb, MirrorsTheInstallationWithTextures) {
    Game game;
    ProcessResult r = game.run({"-o", "out", "-j", "2", "--report", "report.jsonl"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "5 converted, 2 failed, 0 up to date, 3 textures\n") << r.err;
    EXPECT_EQ(count(r.err, "varn: res/props/bad.primitives: "), 1u) << r.err;
    EXPECT_EQ(count(r.err, "broken.pkg"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "Warning: res/props/evil.primitives: texture path 'maps/../../outside.dds' leaves res/"), 1u)
        << r.err;
    EXPECT_EQ(count(r.err, "Warning: res/vehicles/crate.primitives: texture res/maps/sample_2.dds is missing"), 1u)
        << r.err;
    EXPECT_EQ(count(r.err, "res/vehicles/both.primitives is in the same folder; the processed one wins"), 1u) << r.err;

    std::map<std::string, std::string> out = tree(game.dir / "out");
    std::set<std::string> names;
    for (const auto& [name, bytes] : out) {
        names.insert(name);
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"loose/thing.mtl", "loose/thing.obj", "maps/sample_0.dds", "maps/sample_1.dds",
                                     "maps/sample_normal.dds", "props/evil.mtl", "props/evil.obj", "vehicles/both.mtl",
                                     "vehicles/both.obj", "vehicles/crate.mtl", "vehicles/crate.obj",
                                     "vehicles/tank/hull.mtl", "vehicles/tank/hull.obj"}));
    EXPECT_EQ(out["maps/sample_normal.dds"], "dds normal");
    // Nothing was written outside OUT.
    EXPECT_EQ(tree(game.dir.path()).size(), out.size() + tree(game.root).size() + 1);

    // Every OBJ names its library by the bare name, and every texture reference resolves from the output's folder
    // (but the one nobody has).
    for (const auto& [name, bytes] : out) {
        fs::path file = game.dir / "out" / name;
        if (name.ends_with(".obj")) {
            EXPECT_NE(bytes.find("\nmtllib " + file.stem().string() + ".mtl\n"), std::string::npos) << name;
        }
        for (const std::string& line : lines(bytes)) {
            if (line.starts_with("map_")) {
                std::string ref = line.substr(line.find(' ') + 1);
                EXPECT_TRUE(fs::exists(file.parent_path() / ref) || ref == "../maps/sample_2.dds") << name << line;
            }
        }
    }
    EXPECT_NE(out["vehicles/tank/hull.mtl"].find("\nmap_Kd ../../maps/sample_1.dds\n"), std::string::npos);
    EXPECT_NE(out["vehicles/crate.mtl"].find("\nmap_Kd ../maps/sample_2.dds\n"), std::string::npos);
    // The refused path leaves its line out; the model's other maps stay.
    EXPECT_EQ(count(out["props/evil.mtl"], "map_Kd"), 0u) << out["props/evil.mtl"];
    EXPECT_EQ(count(out["props/evil.mtl"], "map_norm ../maps/sample_normal.dds"), 1u);
    // The loose crate (3 groups) won over the packaged one (1 group).
    EXPECT_EQ(count(out["vehicles/crate.obj"], "\no "), 3u);
    EXPECT_EQ(count(out["vehicles/both.obj"], "\no "), 2u);
    // A path written the Windows way, in any letter case, names the same texture.
    EXPECT_EQ(count(out["vehicles/both.mtl"], "\nmap_Kd ../maps/sample_1.dds\n"), 1u) << out["vehicles/both.mtl"];

    std::vector<std::string> report = lines(readFileText(game.dir / "report.jsonl"));
    ASSERT_EQ(report.size(), ALL_MODELS.size());
    for (std::size_t i = 0; i < report.size(); ++i) {
        EXPECT_TRUE(report[i].starts_with("{\"path\": \"" + ALL_MODELS[i] + "\", \"status\": ")) << report[i];
        // Each model names the model objects that show it.
        bool hull = ALL_MODELS[i].starts_with("vehicles/tank/");
        EXPECT_TRUE(report[i].ends_with(hull ? "\"objects\": [\"vehicles/Tank/Hull.model\"]}" : "\"objects\": []}"))
            << report[i];
    }
    EXPECT_TRUE(report[1].starts_with("{\"path\": \"props/bad.primitives\", \"status\": \"failed\", \"message\": \""))
        << report[1];
    EXPECT_NE(report[1].find("\"vertices\": null, \"triangles\": null, \"milliseconds\": "), std::string::npos);
    EXPECT_NE(report[4].find("\"status\": \"converted\", \"message\": \"texture res/maps/sample_2.dds is missing\""),
              std::string::npos)
        << report[4];
    EXPECT_NE(report[5].find("\"status\": \"converted\", \"message\": \"\", \"vertices\": 12, \"triangles\": 4, "),
              std::string::npos)
        << report[5];

    // A second run converts only what failed; the list names just that.
    r = game.run({"-o", "out", "--list"});
    EXPECT_EQ(r.out, "props/bad.primitives\n");
    r = game.run({"-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0 converted, 2 failed, 5 up to date, 0 textures\n") << r.err;
    EXPECT_EQ(tree(game.dir / "out"), out);
}

TEST(ExportVerb, OutputsMatchConvertAndDoNotDependOnTheJobCount) {
    Game game;
    // The loose crate is the copy that export picks, so converting this file directly must give
    // the same bytes.
    fs::path loose = game.root / "res/vehicles";
    // Both commands get the same texture base, because it becomes part of the material library
    // that is compared.
    ProcessResult convert = runProcess(
        {VARN_TOOL_EXE, "convert", "--texture-base", "T/", "-o", "conv", (loose / "crate.primitives").string()},
        std::nullopt, game.dir.path());
    ASSERT_EQ(convert.status, 0) << convert.err;
    ProcessResult r = game.run({"-o", "one", "--texture-base", "T/", "vehicles/crate.primitives"});
    ASSERT_EQ(r.status, 1) << r.err;  // the broken package
    // The crate names sample_0, sample_1, sample_2 and the normal map; sample_2 is missing, which
    // leaves 3.
    EXPECT_EQ(r.out, "1 converted, 1 failed, 0 up to date, 3 textures\n");
    EXPECT_EQ(readFileText(game.dir / "one/vehicles/crate.obj"), readFileText(game.dir / "conv/crate.obj"));
    EXPECT_EQ(readFileText(game.dir / "one/vehicles/crate.mtl"), readFileText(game.dir / "conv/crate.mtl"));

    for (const char* format : {"obj", "dae", "glb"}) {
        // Each combination of format and job count has its own folder, so both runs do the full
        // work.
        ProcessResult one = game.run({"-o", std::string("j1") + format, "-j", "1", "--format", format});
        ProcessResult two = game.run({"-o", std::string("j2") + format, "-j", "2", "--format", format});
        // Just the summaries are compared; messages on standard error may come in another order
        // with two workers.
        EXPECT_EQ(one.out, two.out);
        EXPECT_EQ(tree(game.dir / (std::string("j1") + format)), tree(game.dir / (std::string("j2") + format)));
        // Guards the comparison above, which two empty folders would pass.
        EXPECT_FALSE(tree(game.dir / (std::string("j1") + format)).empty());
    }
}

TEST(ExportVerb, PathsAndShardsSelectModels) {
    Game game;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> models;
    };
    // The cases are no path, a folder, a folder in another letter case with a slash at the end, a
    // file together with a folder, and a plain model that leads to its processed twin.
    for (const Case& c : std::vector<Case>{
             {{}, ALL_MODELS},
             {{"vehicles"}, {ALL_MODELS[3], ALL_MODELS[4], ALL_MODELS[5]}},
             {{"Vehicles/Tank/"}, {ALL_MODELS[5]}},
             {{"props/evil.primitives", "loose"}, {ALL_MODELS[0], ALL_MODELS[2]}},
             {{"vehicles/both.primitives"}, {ALL_MODELS[3]}},
         }) {
        std::vector<std::string> args{"-o", "out", "--list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = game.run(args);
        // The list follows path order, not argument order: "props/evil.primitives" is asked for
        // before "loose" but comes after it.
        EXPECT_EQ(lines(r.out), c.models) << c.args.size();
    }

    for (std::size_t n : {1u, 2u, 4u}) {
        std::vector<std::string> all;
        // Shards are numbered from 1 to n, which is why 0/2 and 3/2 are refused further down.
        for (std::size_t k = 1; k <= n; ++k) {
            ProcessResult r = game.run({"-o", "out", "--list", "--shard", std::to_string(k) + "/" + std::to_string(n)});
            std::vector<std::string> share = lines(r.out);
            // No share may exceed the count divided by n, rounded up: with 6 models and 4 shards
            // that is (6 + 3) / 4 = 2.
            EXPECT_LE(share.size(), (ALL_MODELS.size() + n - 1) / n);
            all.insert(all.end(), share.begin(), share.end());
        }
        // The shares are put in order before comparing. Equality then shows that no model is lost
        // and none is in two shards.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, ALL_MODELS) << n;
    }

    // Arguments that must end with status 2 and a message: a path that matches nothing, a path
    // outside, shards out of range, no workers and an unknown format.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"nothing/here"},
                                                                                      {"../outside"},
                                                                                      {"--shard", "3/2"},
                                                                                      {"--shard", "0/2"},
                                                                                      {"-j", "0"},
                                                                                      {"--format", "fbx"}}) {
        std::vector<std::string> all{"-o", "out"};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = game.run(all);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err, "");
    }
    // Neither the listings nor the refused runs may have created the output folder.
    EXPECT_FALSE(fs::exists(game.dir / "out"));
}

TEST(ExportVerb, ImportersFindTheLibraryAndTheTextures) {
    Game game;
    // Without the broken package a good run ends with status 0, which the assertions below rely
    // on.
    fs::remove(game.root / "res/packages/broken.pkg");
    ASSERT_EQ(game.run({"-o", "out", "vehicles/tank"}).status, 0);
    ASSERT_EQ(game.run({"-o", "out", "--format", "dae", "vehicles/tank"}).status, 0);
    // assimp runs in another folder than the outputs', as a user opening the file from anywhere would.
    ToolCheck obj = importCheck(game.dir / "out/vehicles/tank/hull.obj");
    VARN_EXPECT_TOOL_PASSES(obj);
    if (obj.available) {
        // The output is searched only if the importer ran, since otherwise it holds no listing.
        EXPECT_NE(obj.output.find("'material_1'"), std::string::npos) << obj.output;
        // The reference must reach the importer as it was written, relative to the model's folder.
        EXPECT_NE(obj.output.find("'../../maps/sample_1.dds'"), std::string::npos) << obj.output;
    }
    VARN_EXPECT_TOOL_PASSES(importCheck(game.dir / "out/vehicles/tank/hull.dae"));
    // Follows the references in the document, beyond the question of whether it can be imported.
    VARN_EXPECT_TOOL_PASSES(linkCheck(game.dir / "out/vehicles/tank/hull.dae"));
}

// The cache serves this installation while it is current: a removed package, or another installation, makes it
// rebuilt (and --verbose says so), never trusted.
TEST(ExportVerb, TheIndexCacheIsRebuiltWhenItIsNotThisInstallations) {
    Game game;
    fs::remove(game.root / "res/packages/broken.pkg");
    ProcessResult r = game.run({"-o", "out", "--list", "--cache", "cache"});
    EXPECT_EQ(lines(r.out), ALL_MODELS);
    ASSERT_TRUE(fs::exists(game.dir / "cache/index.cache"));
    r = game.run({"-o", "out", "--list", "--cache", "cache", "--verbose"});
    EXPECT_EQ(lines(r.out), ALL_MODELS);
    EXPECT_EQ(r.err.find("index cache"), std::string::npos) << r.err;
    fs::remove(game.root / "res/packages/props.pkg");
    r = game.run({"-o", "out", "--list", "--cache", "cache", "--verbose"});
    EXPECT_EQ(lines(r.out).size(), ALL_MODELS.size() - 2);
    EXPECT_NE(r.err.find("index cache " + varn::test::shown("cache/index.cache") + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; rebuilt\n"), std::string::npos) << r.err;

    // Another installation with the same cache folder converts its own models.
    Installation(game.dir / "other").package("other.pkg", entries("others/one.primitives", model(1)));
    r = runProcess({VARN_TOOL_EXE, "export", "--game", (game.dir / "other").string(), "-o", "other-out", "--cache",
                    "cache"},
                   std::nullopt, game.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(game.dir / "other-out/others/one.obj"));
    EXPECT_TRUE(r.out.starts_with("1 converted, 0 failed")) << r.out;
}

// A model or texture behind a link that leaves res/ is refused and nothing outside is read; links inside work.
TEST(ExportVerb, LinksThatLeaveResAreRefused) {
    Game game;
    fs::remove(game.root / "res/packages/broken.pkg");
    fs::create_directories(game.dir / "outside");
    writeFile(game.dir / "outside/secret.dds", "outside bytes");
    fs::create_directories(game.root / "res/maps");
    if (!varn::test::makeLink(game.dir / "outside/secret.dds", game.root / "res/maps/sample_0.dds")) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    ProcessResult r = game.run({"-o", "out", "vehicles/crate.primitives"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("texture res/maps/sample_0.dds: 'maps/sample_0.dds' is a link that leaves the "
                         "installation's res/ folder"),
              std::string::npos)
        << r.err;
    for (const auto& [path, bytes] : tree(game.dir / "out")) {
        EXPECT_EQ(bytes.find("outside bytes"), std::string::npos) << path;
    }
}

TEST(ExportVerb, TexturesAsPngDdsOrBoth) {
    TempDir dir;
    // One texture is a real picture and the other cannot be decoded, so each mode is tested with
    // both.
    Installation(dir / "game")
        .package("textures.pkg", {{"maps/sample_0.dds", buildDds({}, ddsPicture(16, 16))},
                                  {"maps/sample_normal.dds", "not a DDS file"}})
        .package("models.pkg", entries("crate.primitives", model(1)));
    struct Case {
        const char* textures;
        std::set<std::string> files;
        const char* diffuse;
    };
    // The last field is the path the material library must name. With "both", two files are
    // written and the PNG is the one referred to.
    for (const Case& c : std::vector<Case>{
             {"dds", {"maps/sample_0.dds", "maps/sample_normal.dds"}, "maps/sample_0.dds"},
             {"png", {"maps/sample_0.png", "maps/sample_normal.dds"}, "maps/sample_0.png"},
             {"both", {"maps/sample_0.dds", "maps/sample_0.png", "maps/sample_normal.dds"}, "maps/sample_0.png"},
         }) {
        std::string out = std::string("out_") + c.textures;
        ProcessResult r = runProcess(
            {VARN_TOOL_EXE, "export", "--game", (dir / "game").string(), "-o", out, "--textures", c.textures},
            std::nullopt, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Textures are counted, not files: "both" writes three files and still says 2.
        EXPECT_EQ(r.out, "1 converted, 0 failed, 0 up to date, 2 textures\n") << c.textures;
        std::map<std::string, std::string> files = tree(dir / out);
        std::set<std::string> textures;
        for (const auto& [name, bytes] : files) {
            if (name.starts_with("maps/")) {
                textures.insert(name);
            }
        }
        EXPECT_EQ(textures, c.files) << c.textures;
        // The texture that is no DDS is copied as it is, and the outputs refer to it.
        EXPECT_EQ(files["maps/sample_normal.dds"], "not a DDS file");
        // The warning is about the texture that cannot be decoded, so it is due just when a PNG
        // was asked for.
        EXPECT_EQ(count(r.err, "no PNG"), std::string(c.textures) == "dds" ? 0u : 1u) << r.err;
        // The library is compared in full, including its header, so a change of the version text
        // has to be made here too.
        EXPECT_EQ(files["crate.mtl"], "# Exported by varn-mesh-lib 2.0.0\n\nnewmtl material_0\nmap_Kd " +
                                          std::string(c.diffuse) + "\nmap_norm maps/sample_normal.dds\n");
        // Asks with count first, because [] would create the entry it looks for.
        if (files.count("maps/sample_0.png")) {
            // These eight bytes are the signature that PNG files begin with.
            EXPECT_EQ(files["maps/sample_0.png"].substr(0, 8), "\x89PNG\r\n\x1a\n");
        }
    }
}

// A texture that only a property beyond the slots names (a gloss map) is brought and converted like the others,
// and the glTF keeps the property, as the visual writes it, in the material's extras.
TEST(ExportVerb, EveryTextureAMaterialNamesComesAlong) {
    TempDir dir;
    ModelFiles crate = withTexture(model(1), "</material>",
                                   "<property>metallicGlossMap<Texture>maps/sample_gm.tga</Texture></property>"
                                   "</material>");
    Installation(dir / "game")
        .package("textures.pkg", {{"maps/sample_0.dds", buildDds({}, ddsPicture(16, 16))},
                                  {"maps/sample_normal.dds", buildDds({}, ddsPicture(16, 16))},
                                  {"maps/sample_gm.dds", buildDds({}, ddsPicture(16, 16))}})
        .package("models.pkg", entries("crate.primitives", crate));
    ProcessResult r = runProcess({VARN_TOOL_EXE, "export", "--game", (dir / "game").string(), "-o", "out",
                                  "--format", "gltf", "--textures", "both"},
                                 std::nullopt, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 converted, 0 failed, 0 up to date, 3 textures\n") << r.err;
    std::map<std::string, std::string> files = tree(dir / "out");
    EXPECT_EQ(files["maps/sample_gm.png"].substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_TRUE(files.count("maps/sample_gm.dds"));
    std::string gltf = files["crate.gltf"];
    EXPECT_NE(gltf.find(R"({"name": "metallicGlossMap", "type": "Texture", "value": "maps/sample_gm.tga"})"),
              std::string::npos)
        << gltf;
}

TEST(ExportVerb, FailFastStopsAtTheFirstFailure) {
    Game game;
    fs::remove(game.root / "res/packages/broken.pkg");
    // One worker makes the order certain: the loose model is converted, then props/bad.primitives
    // fails and nothing more is started.
    ProcessResult r = game.run({"-o", "out", "-j", "1", "--fail-fast", "-q"});
    EXPECT_EQ(r.status, 1);
    // The 2 textures are the diffuse and the normal map of the loose model. -q keeps this summary
    // and the error but silences warnings.
    EXPECT_EQ(r.out, "1 converted, 1 failed, 0 up to date, 2 textures\n");
    EXPECT_EQ(count(r.err, "varn: res/props/bad.primitives: "), 1u) << r.err;
    EXPECT_EQ(count(r.err, "Warning"), 0u) << r.err;
    // Models after the failing one in path order are left for the next run.
    EXPECT_TRUE(fs::exists(game.dir / "out/loose/thing.obj"));
    EXPECT_FALSE(fs::exists(game.dir / "out/vehicles"));
}

TEST(VarnTool, UnknownVerbsAreRefused) {
    // Neither --help after the unknown word nor --version before it may hide the error.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"bogus"}, {"bogus", "--help"}, {"--version", "bogus"}}) {
        std::vector<std::string> argv{VARN_TOOL_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = runProcess(argv);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.err, "varn: unknown command 'bogus'\n");
    }
}

TEST(ConvertVerb, CleanFacesDropsDegenerateTriangles) {
    TempDir dir;
    // Seven vertices make every generated triangle use one vertex three times.
    ModelFiles degenerate = sampleModel("xyznuv", 7, 2, 1);
    writeFile(dir / "m.primitives", degenerate.primitives);
    writeFile(dir / "m.visual", degenerate.visual);
    // Cleaned by default, as export does; kept when asked.
    ProcessResult r =
        runProcess({VARN_TOOL_EXE, "convert", "--keep-degenerate-faces", "m.primitives"}, std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(readFileText(dir / "m.obj"), "\nf "), 2u);
    for (const std::vector<std::string>& args : {std::vector<std::string>{VARN_TOOL_EXE, "convert", "m.primitives"},
                                                 {VARN_TOOL_EXE, "convert", "--clean-faces", "m.primitives"}}) {
        r = runProcess(args, std::nullopt, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(readFileText(dir / "m.obj"), "\nf "), 0u);
        EXPECT_EQ(count(r.err, "m.primitives: dropped 2 degenerate or out-of-range faces"), 1u) << r.err;
    }
}

#endif
