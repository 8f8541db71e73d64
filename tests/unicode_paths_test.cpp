// Folders whose names are not ASCII, or hold blanks, through the programs as a user types them: each name reaches
// the file system as it was given, and the files land where it says.
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace varn::test;

#if defined(VARN_TOOL_EXE) && defined(VARN_MAIN_EXE)

TEST(UnicodePaths, EveryProgramTakesTheNamesAsTyped) {
    const ModelFiles model = sampleModel("xyznuv", 4, 2, 1, true);
    for (const char* name : {"\xD0\x9A\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0",  // Cyrillic
                             "\xE4\xB8\xAD\xE6\x96\x87",                                              // Chinese
                             "emoji \xF0\x9F\x98\x80", "with spaces"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path folder = dir.path() / varn::platform::pathFromUtf8(name);
        fs::create_directories(folder);
        writeFile(folder / "m.primitives", model.primitives);
        writeFile(folder / "m.visual", model.visual);
        const std::string typed = varn::platform::utf8(folder);

        ProcessResult r = runProcess({VARN_TOOL_EXE, "convert", typed + "/m.primitives", "--format", "glb"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(folder / "m.glb"));

        r = runProcess({VARN_TOOL_EXE, "xml", typed + "/m.visual", "-o", typed + "/m.xml"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFileText(folder / "m.xml").rfind("<", 0), 0u);

        Installation(folder / "game").package("p.pkg", {{"models/crate.visual", model.visual}});
        r = runProcess({VARN_TOOL_EXE, "pkg", "--game", typed + "/game", "extract", "models/crate.visual",
                        typed + "/crate.visual"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFileText(folder / "crate.visual"), model.visual);

        // The batch converter writes beside the input and names the model by its stem.
        r = runProcess({VARN_MAIN_EXE, typed + "/m.primitives"}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(folder / "m.obj"));
        EXPECT_TRUE(fs::exists(folder / "m.mtl"));
    }
}

#endif

}  // namespace
