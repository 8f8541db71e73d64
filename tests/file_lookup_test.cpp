// Finding files named by models and users: exact spelling first, then the one other letter case, and never
// anywhere but below the folder asked.
#include "tests/support/Capture.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/model/ModelPaths.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace varn;

namespace {

// model/ holds what a model names; outside.dds lies beside it, above where lookups start.
struct Layout {
    test::TempDir dir;
    fs::path root = dir / "vehicles/tank";
    Layout() {
        for (const char* folder : {"vehicles/tank/Maps", "vehicles/tank/twice", "vehicles/tank/sub"}) {
            fs::create_directories(dir / folder);
        }
        for (const char* file : {"vehicles/tank/Maps/XCrash.dds", "vehicles/tank/Maps/only.png",
                                 "vehicles/tank/twice/a.dds", "vehicles/tank/twice/A.DDS", "vehicles/tank/twice/b.dds",
                                 "vehicles/tank/Part_02.visual", "outside.dds"}) {
            test::writeFile(dir / file, "x");
        }
        fs::create_symlink(dir / "outside.dds", root / "out.dds");
        fs::create_symlink(root / "Maps/XCrash.dds", root / "sub/in.dds");
    }
};

TEST(FileLookup, ExactThenTheOneOtherCaseAndOnlyBelow) {
    if (!varn::test::caseSensitiveNames()) {
        GTEST_SKIP() << "needs names that differ only in letter case";
    }
    Layout l;
    struct Case {
        std::string name;
        std::optional<std::string> found;  // below root
    };
    const Case cases[] = {
        {"Maps/XCrash.dds", "Maps/XCrash.dds"},
        {"maps/xcrash.DDS", "Maps/XCrash.dds"},
        {"MAPS\\Xcrash.dds", "Maps/XCrash.dds"},
        {"./maps//xcrash.dds", "Maps/XCrash.dds"},
        {"twice/a.dds", "twice/a.dds"},
        {"twice/B.dds", "twice/b.dds"},
        {"sub/in.dds", "sub/in.dds"},  // a link that stays inside
        {"Maps", std::nullopt},        // a folder is no file
        {"maps/missing.dds", std::nullopt},
        {"out.dds", std::nullopt},  // a link that leads out
        {"../outside.dds", std::nullopt},
        {"Maps/../../../outside.dds", std::nullopt},
        {"..\\..\\outside.dds", std::nullopt},
        {(l.dir / "outside.dds").string(), std::nullopt},
        {"C:/outside.dds", std::nullopt},
        {"Maps/XCrash.dds\n", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<fs::path> found = findBelow(l.root, c.name);
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(*found, l.root / *c.found);
        }
    }
    // An empty folder is the working folder.
    fs::path working = fs::current_path();
    fs::current_path(l.root);
    EXPECT_EQ(findBelow("", "maps/xcrash.dds"), fs::path("./Maps/XCrash.dds"));
    fs::current_path(working);
    EXPECT_EQ(
        test::errorText([&] { findBelow(l.root, "twice/a.Dds"); }),
        (l.root / "twice").string() + ": 'A.DDS' and 'a.dds' differ only in letter case; 'a.Dds' could be either");
}

// A texture path below res/ is found from a model inside res/; a missing DDS as its PNG; never above the folder.
TEST(FileLookup, TexturesAsModelsNameThem) {
    if (!varn::test::caseSensitiveNames()) {
        GTEST_SKIP() << "needs names that differ only in letter case";
    }
    Layout l;
    struct Case {
        std::string texture;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"maps/xcrash.dds", "Maps/XCrash.dds"},
        {"vehicles/tank/Maps/XCrash.dds", "Maps/XCrash.dds"},
        {"Vehicles/Tank/maps/only.dds", "Maps/only.png"},
        {"tank/maps/only.png", "Maps/only.png"},
        {"vehicles/other/maps/XCrash.dds", std::nullopt},
        {"outside.dds", std::nullopt},
        {"vehicles/tank/../../outside.dds", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        std::optional<fs::path> found = findTextureBelow(l.root, c.texture);
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(*found, l.root / *c.found);
        }
    }
}

TEST(FileLookup, CompanionVisualInAnyCase) {
    if (!varn::test::caseSensitiveNames()) {
        GTEST_SKIP() << "needs names that differ only in letter case";
    }
    Layout l;
    EXPECT_EQ(findVisualFile((l.root / "part_02.primitives").string()), (l.root / "Part_02.visual").string());
    test::writeFile(l.root / "part_02.visual", "x");
    EXPECT_EQ(findVisualFile((l.root / "part_02.primitives").string()), (l.root / "part_02.visual").string());
    EXPECT_NE(test::errorText([&] {
                  findVisualFile((l.root / "PART_02.primitives").string());
              }).find("'Part_02.visual' and 'part_02.visual' differ only in letter case"),
              std::string::npos);
}

}  // namespace
