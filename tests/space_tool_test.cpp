#include "tests/support/Process.hpp"
#include "tests/support/SpaceBuilder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#ifdef VARN_TOOL_EXE

namespace t = varn::test;

namespace {

// Keeps one temporary folder for the test's files and uses it as the tool's working folder, so
// out.json and models.json land there. space() returns a full path, and a second call with the
// same name replaces the earlier file.
struct Tool {
    t::TempDir dir;
    std::string space(const std::string& bytes, const std::string& name = "map.space") {
        t::writeFile(dir / name, bytes);
        return (dir / name).string();
    }
    t::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {VARN_TOOL_EXE, "space"});
        return t::runProcess(args, std::nullopt, dir.path());
    }
};

}  // namespace

TEST(SpaceTool, PrintsEveryChunkInOrder) {
    Tool tool;
    auto r = tool.run({tool.space(t::sampleSpace())});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t last = 0;
    for (const char* key : {"{\"strings\": {\"1\": \"house\"", "\"water\": [{\"position\": [1.0, 2.0, 3.0]",
                            "\"trees\": {\"trees/oak\"", "\"geometries\": {\"house.vertices\"", "\"materials\": [",
                            "\"matrices\": {\"0\"", "\"models\": [", "\"decals\": [{\"matrix\""}) {
        std::size_t at = r.out.find(key);
        // npos would pass the order check below as the largest value, so a missing key has to stop
        // the test here.
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, last) << key;
        last = at;
    }
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "]}\n");
    EXPECT_NE(r.out.find("\"14\": \"caf\\u00e9\""), std::string::npos);
    // The block's bytes are printed in hex: the indices 0, 1 and 2 as little-endian words of 4
    // bytes.
    EXPECT_NE(r.out.find("\"data\": \"000000000100000002000000\""), std::string::npos);
    EXPECT_EQ(r.out.find("\"int6\": 9, \"data\""), std::string::npos);  // no vertices in models by default
    EXPECT_FALSE(std::filesystem::exists(tool.dir / "models.json"));

    auto withVertices = tool.run({tool.space(t::sampleSpace()), "--with-vertices", "--chunk", "models"});
    EXPECT_EQ(withVertices.status, 0);
    EXPECT_EQ(withVertices.out.substr(0, 12), "{\"models\": [");
    EXPECT_NE(withVertices.out.find("\"int6\": 9, \"data\": [{\"x\": 1.0"), std::string::npos);
}

TEST(SpaceTool, OneChunkAndMissingChunks) {
    Tool tool;
    std::string path =
        tool.space(t::space({{"BWST", t::strings({{1, "a"}})}, {"BWWA", t::bwwa({{{1, 2, 3}, 4, 5, 6}})}}));
    // --chunk takes the chunk's own name in either case, as here, or the key used in the JSON,
    // such as trees or models.
    auto water = tool.run({path, "--chunk", "BWWA"});
    EXPECT_EQ(water.status, 0);
    EXPECT_EQ(water.out,
              "{\"water\": [{\"position\": [1.0, 2.0, 3.0], \"width\": 4.0, \"height\": 5.0, "
              "\"orientation\": 6.0}]}\n");

    // Without --chunk, a missing chunk costs only a warning and its key is left out. Asked for by
    // name, it is an error with status 1.
    auto all = tool.run({path});
    EXPECT_EQ(all.status, 0);
    EXPECT_TRUE(all.out.starts_with("{\"strings\": {\"1\": \"a\"}, \"water\": [")) << all.out;
    EXPECT_NE(all.err.find("varn: " + path + ": warning: no bwsg chunk; geometries left out\n"), std::string::npos);
    EXPECT_NE(all.err.find("warning: no wgsd chunk; decals left out\n"), std::string::npos);

    auto missing = tool.run({path, "--chunk", "trees"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "varn: " + path + ": no sptr chunk\n");
    EXPECT_EQ(tool.run({path, "--chunk", "nonsense"}).status, 2);
}

TEST(SpaceTool, FailuresEndTheCommand) {
    Tool tool;
    std::string broken = tool.space(t::space({{"bwst", t::strings({{1, "a"}})}, {"bwwa", t::table(8, {"12345678"})}}));
    auto r = tool.run({broken});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "varn: " + broken + ": bwwa: offset 0x0: table 'water': entries of 8 bytes, at least 24 needed\n");

    std::string notSpace = tool.space(t::row("bwtb", 0, 0, 0), "lower.space");
    r = tool.run({notSpace});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varn: " + notSpace + ": offset 0x0: not a space file (Uknown first chunk)\n");
    EXPECT_EQ(tool.run({(tool.dir / "absent.space").string()}).status, 1);
    EXPECT_EQ(tool.run({}).status, 2);
}

// Standard output carries the JSON only, with or without -o: the traces go to standard error.
TEST(SpaceTool, DebugTracesGoToStandardError) {
    Tool tool;
    std::string path = tool.space(t::sampleSpace());
    auto piped = tool.run({path, "--debug", "1", "--chunk", "models"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out.starts_with("{\"models\": [")) << piped.out.substr(0, 100);
    EXPECT_NE(piped.err.find("7.Table - Primitive groups\n"), std::string::npos);
    // With -o the same JSON goes to the file and standard output stays empty, while the traces
    // still go to standard error.
    auto r = tool.run({path, "--debug", "1", "--chunk", "models", "-o", "out.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("0000000E caf\xC3\xA9\n"), std::string::npos);
    EXPECT_NE(r.err.find("7.Table - Primitive groups\n"), std::string::npos);
    std::string json = t::readFileText(tool.dir / "out.json");
    EXPECT_EQ(json.substr(0, 12), "{\"models\": [");
    // The model decoder's own dump holds the same list.
    EXPECT_EQ("{\"models\": " + t::readFileText(tool.dir / "models.json") + "}\n", json);
}

TEST(SpaceTool, BwssDump) {
    Tool tool;
    std::string bwss = t::bwss(t::wordTable({{1}}),
                               {t::table({}), t::table({}), t::table({}), t::table({}), t::table({}), t::table({})});
    std::string path = tool.space(t::space({{"bwst", t::strings({{1, "one"}})}, {"bwss", bwss}}));
    auto r = tool.run({path, "--bwss"});
    EXPECT_EQ(r.status, 0);
    // This dump is the command's result, so it goes to standard output, unlike debug traces.
    // Position C is 12: two words of table heading plus one entry of 4 bytes, whose id 1 is
    // resolved to "one" through bwst.
    EXPECT_TRUE(r.out.starts_with("size  4\ncount 1\n['00000001']\n0 one\nposition C\nposition E84\nsize  0")) << r.out;
    EXPECT_EQ(tool.run({tool.space(t::sampleSpace()), "--bwss"}).status, 1);
}

#endif
