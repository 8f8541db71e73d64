#include "tests/support/Capture.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/WorkingFolder.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/space/SpaceReader.hpp"

#include "varn/core/Platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varn;
namespace t = varn::test;

namespace {

class SpaceFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("varn_space_" + std::to_string(varn::platform::processId()) + "_" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Each call overwrites the same space.bin, so a space loaded earlier must not depend on the
    // file; TwoSpacesAreIndependent checks just that.
    MapSpace load(const std::string& bytes, bool debug = false) {
        auto path = dir_ / "space.bin";
        writeFileAtomic(path, bytes);
        return SpaceReader(debug).load(path);
    }
    // Gives the whole content whatever the read position, and copies it out before the stream,
    // taken by value, goes away.
    static std::string bytesOf(MemoryStream f) { return std::string(asText(f.view())); }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(SpaceFile, EveryAccessorDecodesTheSampleSpace) {
    MapSpace space = load(t::sampleSpace());
    EXPECT_EQ(space.chunks.size(), 8u);
    EXPECT_EQ(space.getStrings().at(14), "caf\xC3\xA9");
    EXPECT_EQ(space.getStrings(), space.getStrings());
    EXPECT_EQ(space.getWater().at(0).width, 10);
    EXPECT_EQ(space.getTrees().at("trees/oak").size(), 2u);
    EXPECT_EQ(space.getStaticGeometries().at("house.indices").blocks.at(0).type, 1u);
    EXPECT_EQ(*space.getMaterials().at(0)->fx, "shaders/std_effects/lightonly.fx");
    EXPECT_EQ(space.getMatrices().at(0).at(0)[0], 50);

    auto models = space.getModels();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "house");
    EXPECT_FALSE(models[0].nodes.at(0)->at(0)->data);
    // Passing false keeps the vertices, which are left out by default. The ASSERT comes first
    // because the line after it dereferences data.
    auto withVertices = space.getModels(false);
    ASSERT_TRUE(withVertices[0].nodes.at(0)->at(0)->data);
    EXPECT_EQ(withVertices[0].nodes[0]->at(0)->data->at(1).x, 4);
}

TEST_F(SpaceFile, ModelsTraceFollowsTheDecodingOrder) {
    MapSpace space = load(t::sampleSpace());
    space.debug = 1;
    // A traced getModels also dumps models.json into the current folder, so the test works in a
    // folder of its own.
    t::WorkingFolder folder("trace");
    std::string trace = t::captureStdout([&] { space.getModels(false); });
    std::size_t firstStrings = trace.find("0000000E caf");
    std::size_t secondStrings = trace.find("0000000E caf", firstStrings + 1);
    std::size_t materials = trace.find("size  12\ncount 1\nsize  12\ncount 4\n");
    std::size_t matrices = trace.find("=== TABLE Matrices ===");
    std::size_t models = trace.find("1.Table - Nodes ranges");
    // A mark that is not found gives npos, the largest value, so a missing earlier mark fails the
    // next comparison. Only the last one needs a check of its own.
    EXPECT_LT(firstStrings, secondStrings);
    EXPECT_LT(secondStrings, materials);
    EXPECT_LT(materials, matrices);
    EXPECT_LT(matrices, models);
    EXPECT_NE(models, std::string::npos);
}

TEST_F(SpaceFile, ChunkNamesAreLowerCasedAndLaterRowsWin) {
    MapSpace space = load(t::space({{"BWST", "first"}, {"abcd", "x"}, {"bwSt", "second"}}));
    EXPECT_EQ(space.chunks.size(), 2u);
    EXPECT_EQ(bytesOf(space.getChunk("BWST")), "second");
    EXPECT_EQ(bytesOf(space.getChunk("bwst")), "second");
    // An absent name gives an empty stream here, whereas the accessors throw when their chunk is
    // missing.
    EXPECT_EQ(bytesOf(space.getChunk("none")), "");

    // Streams are independent of each other and of the stored bytes.
    MemoryStream a = space.getChunk("abcd");
    a.seek(1);
    EXPECT_EQ(space.getChunk("abcd").tell(), 0u);
    // setChunk lower-cases the name too. The stream a still holds the old byte afterwards, and its
    // read position of 1 does not shorten what bytesOf gives.
    space.setChunk("ABCD", toBytes("replaced"));
    EXPECT_EQ(bytesOf(std::move(a)), "x");
    EXPECT_EQ(bytesOf(space.getChunk("abcd")), "replaced");
}

TEST_F(SpaceFile, RowsFollowTheChunkData) {
    // The first row stands at 24 whatever its chunk's position; the next row stands where that data ends.
    std::string bytes = t::row("BWTB", 0, 0, 3) + t::row("AAAA", 72, 4) + std::string(24, '\0') + "data" +
                        t::row("BBBB", 100, 2) + "xy" + t::row("CCCC", 126, 10) + "short";
    // AAAA's row fills 24 to 48 and its data 72 to 76, so BBBB's row is read at 76 and its data at
    // 100 to 102. CCCC's row then ends at 126, where 5 of the 10 bytes it asks for are left.
    MapSpace space = load(bytes);
    EXPECT_EQ(bytesOf(space.getChunk("aaaa")), "data");
    EXPECT_EQ(bytesOf(space.getChunk("bbbb")), "xy");
    EXPECT_EQ(bytesOf(space.getChunk("cccc")), "short");  // cut short by the end of the file
}

TEST_F(SpaceFile, TwoSpacesAreIndependent) {
    MapSpace first = load(t::space({{"bwst", "one"}}));
    MapSpace second = load(t::space({{"bwst", "two"}}));
    EXPECT_EQ(bytesOf(first.getChunk("bwst")), "one");
    EXPECT_EQ(bytesOf(second.getChunk("bwst")), "two");
}

TEST_F(SpaceFile, EmptySpaceAndMissingChunks) {
    MapSpace space = load(t::row("BWTB", 0, 0, 0));
    EXPECT_TRUE(space.chunks.empty());
    EXPECT_THROW(space.getStrings(), Error);
    EXPECT_THROW(space.getModels(), Error);
}

TEST_F(SpaceFile, RowTrace) {
    // The data begins at 48, after 24 bytes for the first row, whose count tells how many rows
    // follow, and 24 for the bwst row.
    std::string trace = t::captureStdout([&] { load(t::space({{"bwst", "abc"}}), true); });
    EXPECT_EQ(trace,
              "header: BWTB, int1: 0, position: 0, int3: 0, length: 0, count: 1\n"
              "header: bwst, int1: 0, position: 48, int3: 0, length: 3, count: 0\n");
}

TEST_F(SpaceFile, Failures) {
    try {
        // The first row's name must match in case, although chunk names are accepted in either
        // case.
        load(t::row("bwtb", 0, 0, 0));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Uknown first chunk");
    }
    // The first chunk's data ends at 51, where the second row begins, so the cut at 40 falls
    // inside the first chunk's row and the cut at 60 leaves 9 bytes of the second.
    std::string good = t::space({{"bwst", "abc"}, {"bwwa", "defg"}});
    for (const std::string& bytes : {
             std::string("BWTB"),                                 // header row cut short
             good.substr(0, 40),                                  // chunk row cut short
             good.substr(0, 60),                                  // second row missing
             t::row("BWTB", 0, 0, 0xFFFFFFFF),                    // count beyond what the file holds
             t::row("BWTB", 0, 0, 1) + t::row("\xFF\xFE", 0, 0),  // row name not UTF-8
         }) {
        EXPECT_THROW(load(bytes), Error) << bytes.size();
    }
    EXPECT_THROW(SpaceReader().load(dir_ / "missing.space"), Error);
}

// What export takes for a space among the .bin files: exactly what the reader does not refuse for its first tag.
TEST(SpaceTag, StartsAsSpaceAgreesWithTheReader) {
    const std::string good = t::space({{"bwst", "abc"}});
    for (const auto& [bytes, space] : std::vector<std::pair<std::string, bool>>{
             {good, true}, {t::row("bwtb", 0, 0, 0), false}, {t::row("BWTX", 0, 0, 0), false},
             {std::string(24, '\0'), false}, {"BWT", false}, {"", false}}) {
        EXPECT_EQ(varn::startsAsSpace(varn::asBytes(bytes)), space) << bytes.size();
        if (bytes.size() >= 24) {
            bool refused = false;
            try {
                SpaceReader().read(varn::asBytes(bytes));
            } catch (const Error& e) {
                refused = e.message() == "Uknown first chunk";
            }
            EXPECT_EQ(refused, !space) << bytes.size();
        }
    }
}

TEST(RowSection, Decodes) {
    RowSection row = SpaceReader().get_row_section(asBytes(t::row("bwsg", 7, 9, 3)));
    EXPECT_EQ(row, (RowSection{"bwsg", 0, 7, 0, 9, 3}));
    EXPECT_THROW(SpaceReader().get_row_section(asBytes("short")), Error);
}

// EXPECT_EQ on two char pointers compares addresses, not text, so it fails if a second call
// decodes the table again into new storage.
TEST_F(SpaceFile, StringTableIsDecodedOncePerSpace) {
    MapSpace space = load(t::sampleSpace());
    // Every map handed out views the one decoded copy of the texts.
    EXPECT_EQ(space.getStrings().at(1).data(), space.getStrings().at(1).data());
    EXPECT_EQ(space.getModels()[0].name, "house");
    // A replaced chunk is decoded anew.
    space.setChunk("bwst", toBytes(t::strings({{1, "other"}})));
    EXPECT_EQ(space.getStrings().at(1), "other");
}

TEST_F(SpaceFile, TracesAndDumpsGoThroughTheDiagnostics) {
    MapSpace space = load(t::sampleSpace());
    CapturedDiagnostics captured;
    space.debug = 1;
    // The space is given only a pointer, so captured has to live through the accessor calls below.
    space.diagnostics = &captured;
    t::WorkingFolder folder("diagnostics");
    std::string printed = t::captureStdout([&] {
        space.getModels();
        space.getDecals();
    });
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(std::filesystem::exists("models.json"));
    // The string table is kept, yet traced again by each accessor that needs it, as a fresh decoding would be.
    std::string text = captured.text();
    std::size_t first = text.find("0000000E caf\xC3\xA9\n");
    EXPECT_NE(text.find("0000000E caf\xC3\xA9\n", first + 1), std::string::npos);
    EXPECT_NE(text.find("d.dds\n"), std::string::npos);
    // The one dump comes from getModels and arrives as a name with its text instead of a file.
    ASSERT_EQ(captured.dumps().size(), 1u);
    EXPECT_EQ(captured.dumps()[0].first, "models.json");
    EXPECT_EQ(captured.dumps()[0].second.substr(0, 18), "[{\"bounding_box\": ");
}
