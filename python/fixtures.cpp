// Writes the files the Python tests read, from the builders in tests/support:
//   python_fixtures DIR
// DIR/models/<format>.primitives + .visual for every vertex format (the skinned ones with a colour stream),
// DIR/large.primitives + .visual (400,000 vertices), DIR/chain/res/vehicles/tank/lod<0..2>/Hull.model (a chain of
// three levels of detail), DIR/sample.space, DIR/sample.ctree, DIR/map.space (a space to
// open as a scene), the installation DIR/game (a package, with an entry that climbs out of res/, and loose files,
// the tree "trees/oak.ctree" among them), DIR/textures/bc1.dds (16 x 16) and DIR/textures/cube.dds (a 4 x 4 cube
// map).
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"
#include "varn/core/File.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

using namespace varn::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: python_fixtures DIR\n");
        return 2;
    }
    try {
        std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir / "models");
        const char* formats[] = {"xyznuv",        "xyznuvtb",        "xyznuviiiwwtb",
                                 "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"};
        ModelFiles first;
        for (std::string format : formats) {
            bool skinned = format.find("iii") != std::string::npos;
            ModelFiles model = sampleModel(format, 60, 40, 3, true, skinned);
            std::string name = format;
            std::replace(name.begin(), name.end(), '/', '_');
            varn::writeFileAtomic(dir / "models" / (name + ".primitives"), model.primitives);
            varn::writeFileAtomic(dir / "models" / (name + ".visual"), model.visual);
            if (first.primitives.empty()) {
                first = model;
            }
        }
        // Large enough that one read takes a good fraction of a second.
        ModelFiles large = sampleModel("xyznuvtb", 400000, 200000, 1);
        varn::writeFileAtomic(dir / "large.primitives", large.primitives);
        varn::writeFileAtomic(dir / "large.visual", large.visual);
        writeModelChain(dir / "chain/res", 3);
        varn::writeFileAtomic(dir / "sample.space", sampleSpace());
        varn::writeFileAtomic(dir / "sample.ctree", buildTree(sampleTree()));
        varn::writeFileAtomic(dir / "map.space",
                              mapSpace({.models = 4, .placed = 4, .placements = 40, .trees = 4, .water = 1, .decals = 3}));
        Installation(dir / "game")
            .package("models.pkg", {{"models/", ""},
                                    {"models/Box.primitives", first.primitives},
                                    {"models/Box.visual", first.visual},
                                    {"text/readme.txt", "packaged text\n"},
                                    {"../outside.txt", "left out\n"}})
            .loose("loose/note.txt", "a loose file\n")
            .loose("trees/oak.ctree", buildTree(sampleTree()));
        std::filesystem::create_directories(dir / "textures");
        varn::writeFileAtomic(dir / "textures/bc1.dds", buildDds({.layout = DdsLayout::BC1}, ddsPicture(16, 16)));
        varn::writeFileAtomic(dir / "textures/cube.dds",
                              buildDds({.layout = DdsLayout::BGRA8, .width = 4, .height = 4, .cube = true},
                                       ddsPicture(4, 4)));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "python_fixtures: %s\n", e.what());
        return 1;
    }
}
