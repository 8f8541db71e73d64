// Writes the samples of the quick start: a wooden crate with a metal handle, as a processed primitives file and a
// packed visual description, with its DDS textures; a small game installation (a package holding the crate, a
// barrel and their textures, a loose packed XML file); a space file and a compiled tree. With --large N it writes a
// generated model of N vertices instead (for benchmarks).
//   make_sample DIR               DIR/crate.primitives_processed, DIR/crate.visual_processed, DIR/maps/*.dds,
//                                 DIR/game/res/..., DIR/space.bin, DIR/oak.ctree
//   make_sample --large N DIR     DIR/large.primitives_processed, DIR/large.visual_processed
// The package's dates are fixed but written in local time: run it with TZ=UTC for the committed bytes.
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"
#include "varn/core/File.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace varn::test;

namespace {

// A normal component in the 8-8-8 packing: -1 is 0, zero is 128, +1 is 255.
std::uint8_t normalByte(float n) {
    return static_cast<std::uint8_t>(n >= 0 ? 128 + std::lround(n * 127) : 127 + std::lround(n * 127));
}

// A box from lo to hi: four vertices and two triangles per face, faces in the order +y, -y, +x, -x, +z, -z. The
// files store positions and normals with y and z exchanged and v flipped.
void addBox(std::array<float, 3> lo, std::array<float, 3> hi, std::vector<StoredVertex>& vertices,
            std::vector<std::uint32_t>& indices) {
    for (int axis : {1, 0, 2}) {
        for (float sign : {1.0f, -1.0f}) {
            int u = (axis + 1) % 3;
            int v = (axis + 2) % 3;
            auto first = static_cast<std::uint32_t>(vertices.size());
            for (auto [a, b] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
                std::array<float, 3> p{};
                p[axis] = sign > 0 ? hi[axis] : lo[axis];
                p[u] = a ? hi[u] : lo[u];
                p[v] = b ? hi[v] : lo[v];
                std::array<float, 3> n{};
                n[axis] = sign;
                StoredVertex vertex;
                vertex.position = {p[0], p[2], p[1]};
                vertex.normal = packNormalNew(normalByte(n[0]), normalByte(n[2]), normalByte(n[1]));
                vertex.uv = {static_cast<float>(a), 1.0f - static_cast<float>(b)};
                vertices.push_back(vertex);
            }
            // The file stores each triangle reversed, so what reads back is counter-clockwise seen from outside;
            // the winding flips with the side.
            if (sign < 0) {
                indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
            } else {
                indices.insert(indices.end(), {first, first + 2, first + 1, first, first + 3, first + 2});
            }
        }
    }
}

VisualMaterial material(std::string identifier, std::string diffuse, std::optional<std::string> normal = {}) {
    return {std::move(identifier), "shaders/std_effects/normalmap.fx", std::move(diffuse), std::nullopt,
            std::move(normal)};
}

ModelFiles crate() {
    // Render set 1: the crate, its top and bottom in one group, its four sides in another.
    std::vector<StoredVertex> boxVertices;
    std::vector<std::uint32_t> boxIndices;
    addBox({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, boxVertices, boxIndices);
    std::vector<StoredGroup> boxGroups{{0, 4, 0, 8}, {12, 8, 8, 16}};
    // Render set 2: the handle on the lid, grouped like the crate.
    std::vector<StoredVertex> handleVertices;
    std::vector<std::uint32_t> handleIndices;
    addBox({-0.3f, 1, -0.05f}, {0.3f, 1.1f, 0.05f}, handleVertices, handleIndices);
    std::vector<StoredGroup> handleGroups{{0, 4, 0, 8}, {12, 8, 8, 16}};

    std::string primitives = primitivesFile({{"crate.vertices", vertexSection("set3/xyznuvpc", boxVertices)},
                                             {"crate.indices", indexSection("list", boxIndices, boxGroups)},
                                             {"handle.vertices", vertexSection("set3/xyznuvpc", handleVertices)},
                                             {"handle.indices", indexSection("list", handleIndices, handleGroups)}});
    VisualSet box{{"Scene Root"}, "crate.vertices", "crate.indices", std::nullopt, {}};
    box.groups = {{0, material("crate_top", "maps/crate_top.tga", "maps/crate_top_normal.tga"), std::nullopt},
                  {1, material("crate_side", "maps/crate_side.tga", "maps/crate_side_normal.tga"), std::nullopt}};
    VisualSet handle{{"Scene Root"}, "handle.vertices", "handle.indices", std::nullopt, {}};
    handle.groups = {{0, material("handle_top", "maps/metal.tga"), std::nullopt},
                     {1, material("handle_side", "maps/metal_dark.tga"), std::nullopt}};
    return {primitives, packXml(visualTree({box, handle}))};
}

// A barrel (a tall box) in its own two materials, unprocessed.
ModelFiles barrel() {
    std::vector<StoredVertex> vertices;
    std::vector<std::uint32_t> indices;
    addBox({-0.4f, 0, -0.4f}, {0.4f, 1.2f, 0.4f}, vertices, indices);
    std::vector<StoredGroup> groups{{0, 4, 0, 8}, {12, 8, 8, 16}};
    std::string primitives = primitivesFile({{"barrel.vertices", vertexSection("set3/xyznuvpc", vertices)},
                                             {"barrel.indices", indexSection("list", indices, groups)}});
    VisualSet set{{"Scene Root"}, "barrel.vertices", "barrel.indices", std::nullopt, {}};
    set.groups = {{0, material("barrel_end", "maps/barrel_end.tga"), std::nullopt},
                  {1, material("barrel_side", "maps/barrel_side.tga"), std::nullopt}};
    return {primitives, packXml(visualTree({set}))};
}

// Small textures: 8 x 8 BC1 pictures, BC5 for the normal maps.
std::string texture(bool normal) {
    return normal ? buildDds({.layout = DdsLayout::BC5, .width = 8, .height = 8}, ddsNormalPicture(8, 8))
                  : buildDds({.layout = DdsLayout::BC1, .width = 8, .height = 8}, ddsPicture(8, 8));
}

void saveInstallation(const std::filesystem::path& dir, const ModelFiles& crateFiles) {
    const char* crateMaps[] = {"crate_top", "crate_side", "crate_top_normal", "crate_side_normal", "metal",
                               "metal_dark"};
    for (const char* name : crateMaps) {
        std::filesystem::create_directories(dir / "maps");
        varn::writeFileAtomic(dir / "maps" / (std::string(name) + ".dds"),
                              texture(std::string(name).ends_with("_normal")));
    }
    ModelFiles barrelFiles = barrel();
    std::vector<PackageEntry> entries{{"models/", ""},
                                      {"models/crate.primitives_processed", crateFiles.primitives},
                                      {"models/crate.visual_processed", crateFiles.visual},
                                      {"models/barrel.primitives", barrelFiles.primitives},
                                      {"models/barrel.visual", barrelFiles.visual},
                                      {"maps/", ""}};
    for (const char* name : crateMaps) {
        entries.push_back({std::string("maps/") + name + ".dds", texture(std::string(name).ends_with("_normal"))});
    }
    entries.push_back({"maps/barrel_end.dds", texture(false)});
    entries.push_back({"maps/barrel_side.dds", texture(false)});
    std::string settings = "<settings><title>varn examples</title><scale>0.01</scale><models>"
                           "<model>models/crate</model><model>models/barrel</model></models></settings>";
    varn::Element tree = varn::readXml(varn::asBytes(settings), "settings.xml");
    std::filesystem::remove_all(dir / "game");
    Installation(dir / "game").package("models.pkg", entries).loose("scripts/settings.xml", packXml(tree));
    varn::writeFileAtomic(dir / "space.bin", sampleSpace());
    varn::writeFileAtomic(dir / "oak.ctree", buildTree(sampleTree()));
}

void save(const std::filesystem::path& dir, const std::string& name, const ModelFiles& model) {
    std::filesystem::create_directories(dir);
    varn::writeFileAtomic(dir / (name + ".primitives_processed"), model.primitives);
    varn::writeFileAtomic(dir / (name + ".visual_processed"), model.visual);
    std::printf("%s\n%s\n", (dir / (name + ".primitives_processed")).c_str(),
                (dir / (name + ".visual_processed")).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 2) {
            ModelFiles crateFiles = crate();
            save(argv[1], "crate", crateFiles);
            saveInstallation(argv[1], crateFiles);
            return 0;
        }
        if (argc == 4 && std::string(argv[1]) == "--large") {
            std::size_t vertices = std::strtoull(argv[2], nullptr, 10);
            save(argv[3], "large", sampleModel("set3/xyznuvpc", vertices, vertices * 2, 8));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: make_sample DIR | make_sample --large VERTICES DIR\n");
    return 2;
}
