// Folders whose names are not ASCII, or hold blanks, through the programs as a user types them: each name reaches
// the file system as it was given, and the files land where it says.
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/ShownPaths.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"
#include "varn/core/Platform.hpp"

#include <fmt/format.h>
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
        fs::create_directories(folder / "src/models");
        writeFile(folder / "m.primitives", model.primitives);
        writeFile(folder / "m.visual", model.visual);
        writeFile(folder / "t.dds", buildDds({.layout = DdsLayout::BGRA8, .width = 4, .height = 4}, ddsPicture(4, 4)));
        writeFile(folder / "t.ctree", buildTree(sampleTree()));
        writeFile(folder / "space.bin", mapSpace({}));
        writeFile(folder / "src/models/crate.visual", model.visual);
        Installation(folder / "game").package("p.pkg", {{"models/crate.visual", model.visual}});
        fs::copy(fs::path(VARN_SOURCE_DIR) / "examples/game", folder / "sample", fs::copy_options::recursive);
        const std::string typed = varn::platform::utf8(folder);

        // Each verb in the order a user would run them: an input below the folder, an output there, or both.
        struct Case {
            std::vector<std::string> args;
            const char* made;  // below the folder; nullptr: standard output tells
        };
        const Case cases[] = {
            {{VARN_TOOL_EXE, "convert", typed + "/m.primitives", "--format", "glb"}, "m.glb"},
            {{VARN_TOOL_EXE, "xml", typed + "/m.visual", "-o", typed + "/m.xml"}, "m.xml"},
            {{VARN_TOOL_EXE, "texture", typed + "/t.dds"}, "t.png"},
            {{VARN_TOOL_EXE, "tree", typed + "/t.ctree"}, nullptr},
            {{VARN_TOOL_EXE, "space", typed + "/space.bin"}, nullptr},
            {{VARN_TOOL_EXE, "map", typed + "/space.bin", "-o", typed + "/scene.glb"}, "scene.glb"},
            {{VARN_TOOL_EXE, "import", typed + "/m.glb", "-o", typed + "/imported/m"}, "imported/m.primitives"},
            {{VARN_TOOL_EXE, "pkg", "--game", typed + "/game", "extract", "models/crate.visual",
              typed + "/crate.visual"},
             "crate.visual"},
            {{VARN_TOOL_EXE, "pkg", "create", typed + "/src", "-o", typed + "/made.pkg"}, "made.pkg"},
            {{VARN_TOOL_EXE, "export", "--game", typed + "/sample", "--format", "glb", "-o", typed + "/out"},
             "out/models/crate.glb"},
            {{VARN_TOOL_EXE, "mod", typed + "/out", "--game", typed + "/sample", "-o", typed + "/mod.pkg"}, "mod.pkg"},
            // The batch converter writes beside the input and names the model by its stem.
            {{VARN_MAIN_EXE, typed + "/m.primitives"}, "m.obj"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[1]);
            ProcessResult r = runProcess(c.args, "");
            EXPECT_EQ(r.status, 0) << r.err;
            if (c.made != nullptr) {
                EXPECT_TRUE(fs::is_regular_file(folder / c.made)) << c.made;
            } else {
                EXPECT_EQ(r.out.rfind("{", 0), 0u) << r.out.substr(0, 200);
            }
        }
        EXPECT_EQ(readFileText(folder / "crate.visual"), model.visual);

        // A path varn prints holds the name as it is, in JSON as in a message.
        ProcessResult found =
            runProcess({VARN_TOOL_EXE, "pkg", "--game", typed + "/game", "find", "models/crate.visual"});
        EXPECT_EQ(found.out, fmt::format("\"{}\"\n", shownInJson(folder / "game/res/packages/p.pkg")));
        ProcessResult missing = runProcess({VARN_TOOL_EXE, "xml", typed + "/none.visual"});
        EXPECT_NE(missing.err.find(shown(folder / "none.visual")), std::string::npos) << missing.err;
    }
}

#endif

}  // namespace
