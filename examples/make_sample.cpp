// Writes the samples of the quick start: a wooden crate with a metal handle, as a processed primitives file and a
// packed visual description, with its DDS textures; a small game installation (a package holding the crate, a
// barrel, the oak and their textures, a loose packed XML file); a space file (a small map) and a compiled tree. With --large N it writes a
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

#include <algorithm>
#include <array>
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

// A box from lo to hi (glTF's axes: y up, the front toward +z): four vertices and two triangles per face, faces in
// the order top, bottom, right, left, front, back, each textured upright as seen from outside. The files store
// what the game stores: positions and normals left-handed with the second axis up and the third forward (glTF's
// first axis mirrored), v from the top.
void addBox(std::array<float, 3> lo, std::array<float, 3> hi, std::vector<StoredVertex>& vertices,
            std::vector<std::uint32_t>& indices) {
    using V = std::array<float, 3>;
    struct Face {
        V normal, right, up;  // right x up = normal
    };
    const Face faces[] = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                          {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                          {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    for (const Face& face : faces) {
        auto first = static_cast<std::uint32_t>(vertices.size());
        for (auto [a, b] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
            V p{};
            for (int k = 0; k < 3; ++k) {
                // The corner: the face's side of the box along its normal, then along right and up.
                float t = face.normal[k] != 0 ? (face.normal[k] > 0 ? 1.0f : 0.0f)
                                              : (face.right[k] != 0 ? (face.right[k] > 0 ? a : 1 - a)
                                                                    : (face.up[k] > 0 ? b : 1 - b));
                p[k] = lo[k] + t * (hi[k] - lo[k]);
            }
            StoredVertex vertex;
            vertex.position = {-p[0], p[1], p[2]};
            vertex.normal = packNormalNew(normalByte(-face.normal[0]), normalByte(face.normal[1]),
                                          normalByte(face.normal[2]));
            vertex.uv = {static_cast<float>(a), 1.0f - static_cast<float>(b)};
            vertices.push_back(vertex);
        }
        // Counter-clockwise from outside once read; the file stores each triangle reversed.
        indices.insert(indices.end(), {first + 2, first + 1, first, first + 3, first + 2, first});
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
    varn::Element visual = visualTree({box, handle});
    setBoundingBox(visual, {-0.5f, 0, -0.5f}, {0.5f, 1.1f, 0.5f});
    // A hard point on the crate's front face, halfway up.
    addNode(visual, "HP_front", {0, 0.5f, 0.5f});
    return {primitives, packXml(visual)};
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
    varn::Element visual = visualTree({set});
    setBoundingBox(visual, {-0.4f, 0, -0.4f}, {0.4f, 1.2f, 0.4f});
    return {primitives, packXml(visual)};
}

using Colour = std::array<std::uint8_t, 4>;

Colour mix(Colour a, Colour b, float t) {
    Colour out{};
    for (std::size_t k = 0; k < 4; ++k) {
        out[k] = static_cast<std::uint8_t>(std::lround(a[k] + (b[k] - a[k]) * std::clamp(t, 0.0f, 1.0f)));
    }
    return out;
}

// A 32 x 32 BC1 picture; colour gets x from the left and y from the top, both 0 to 1.
template <typename F>
std::string picture(F colour) {
    constexpr std::uint32_t size = 32;
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t row = 0; row < size; ++row) {
        for (std::uint32_t column = 0; column < size; ++column) {
            Colour c = colour((static_cast<float>(column) + 0.5f) / size, (static_cast<float>(row) + 0.5f) / size);
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
    }
    return buildDds({.layout = DdsLayout::BC1, .width = size, .height = size}, rgba);
}

std::string normalMap() {
    return buildDds({.layout = DdsLayout::BC5, .width = 8, .height = 8}, ddsNormalPicture(8, 8));
}

// The textures by name: planks (the sides with an arrow pointing up, so a picture shows which way is up), metal,
// bark, leaves, grass and a ring for the decals.
std::string texture(const std::string& name) {
    const Colour wood{166, 112, 58, 255}, dark{84, 50, 24, 255};
    if (name.ends_with("_normal") || name.ends_with("_n")) {
        return normalMap();
    }
    if (name == "crate_side" || name == "barrel_side") {
        return picture([&](float x, float y) {
            bool seam = std::fmod(y * 4, 1.0f) < 0.08f;
            bool shaft = std::fabs(x - 0.5f) < 0.07f && y > 0.38f && y < 0.85f;
            bool head = y > 0.12f && y <= 0.4f && std::fabs(x - 0.5f) < (y - 0.12f) * 0.9f;
            return seam || shaft || head ? dark : mix(wood, Colour{190, 134, 76, 255}, std::sin(x * 40) * 0.5f + 0.5f);
        });
    }
    if (name == "crate_top" || name == "barrel_end") {
        return picture([&](float x, float y) {
            bool seam = std::fmod(x * 4, 1.0f) < 0.08f || x < 0.06f || x > 0.94f || y < 0.06f || y > 0.94f;
            return seam ? dark : mix(wood, Colour{200, 150, 90, 255}, std::sin(y * 30) * 0.5f + 0.5f);
        });
    }
    if (name.starts_with("metal")) {
        Colour grey = name == "metal" ? Colour{170, 174, 180, 255} : Colour{90, 94, 100, 255};
        return picture([&](float x, float) { return mix(grey, Colour{210, 212, 216, 255}, x * 0.4f); });
    }
    if (name == "oak_bark") {
        return picture([&](float x, float y) {
            return mix(Colour{92, 62, 40, 255}, Colour{52, 34, 22, 255}, std::sin(x * 50 + std::sin(y * 9)) * 0.5f + 0.5f);
        });
    }
    if (name == "oak_leaves") {
        return picture([&](float x, float y) {
            return mix(Colour{58, 120, 44, 255}, Colour{120, 176, 70, 255}, std::sin(x * 23) * std::sin(y * 19));
        });
    }
    if (name == "ground") {
        return picture([&](float x, float y) {
            return mix(Colour{106, 140, 72, 255}, Colour{140, 128, 86, 255}, std::sin(x * 13 + y * 7) * 0.5f + 0.5f);
        });
    }
    // The decal: a dark red ring on yellow.
    return picture([&](float x, float y) {
        float r = std::hypot(x - 0.5f, y - 0.5f);
        return r > 0.3f && r < 0.42f ? Colour{150, 30, 30, 255} : Colour{226, 190, 60, 255};
    });
}

void saveInstallation(const std::filesystem::path& dir, const ModelFiles& crateFiles) {
    const char* crateMaps[] = {"crate_top", "crate_side", "crate_top_normal", "crate_side_normal", "metal",
                               "metal_dark"};
    for (const char* name : crateMaps) {
        std::filesystem::create_directories(dir / "maps");
        varn::writeFileAtomic(dir / "maps" / (std::string(name) + ".dds"), texture(name));
    }
    ModelFiles barrelFiles = barrel();
    std::vector<PackageEntry> entries{{"models/", ""},
                                      {"models/crate.primitives_processed", crateFiles.primitives},
                                      {"models/crate.visual_processed", crateFiles.visual},
                                      {"models/barrel.primitives", barrelFiles.primitives},
                                      {"models/barrel.visual", barrelFiles.visual},
                                      {"maps/", ""}};
    for (const char* name : crateMaps) {
        entries.push_back({std::string("maps/") + name + ".dds", texture(name)});
    }
    std::string oak = buildTree(oakTree());
    for (const char* name : {"barrel_end", "barrel_side", "ground"}) {
        entries.push_back({std::string("maps/") + name + ".dds", texture(name)});
    }
    // What the sample space names: the oak it places and its textures, the decals' textures.
    entries.push_back({"trees/", ""});
    entries.push_back({"trees/oak.ctree", oak});
    for (const char* name : {"oak_bark", "oak_bark_n", "oak_leaves", "oak_leaves_n"}) {
        entries.push_back({std::string("trees/") + name + ".dds", texture(name)});
    }
    entries.push_back({"decals/", ""});
    entries.push_back({"decals/d.dds", texture("decal")});
    entries.push_back({"decals/n.dds", normalMap()});
    std::string settings = "<settings><title>varn examples</title><scale>0.01</scale><models>"
                           "<model>models/crate</model><model>models/barrel</model></models></settings>";
    varn::Element tree = varn::readXml(varn::asBytes(settings), "settings.xml");
    std::filesystem::remove_all(dir / "game");
    Installation(dir / "game").package("models.pkg", entries).loose("scripts/settings.xml", packXml(tree));
    // A small map: boxes on a ground, oaks, water and decals.
    varn::writeFileAtomic(dir / "space.bin", mapSpace({.models = 3, .placed = 3, .placements = 12, .trees = 3,
                                                       .water = 1, .decals = 3, .ground = true}));
    varn::writeFileAtomic(dir / "oak.ctree", oak);
}

void save(const std::filesystem::path& dir, const std::string& name, const ModelFiles& model) {
    std::filesystem::create_directories(dir);
    varn::writeFileAtomic(dir / (name + ".primitives_processed"), model.primitives);
    varn::writeFileAtomic(dir / (name + ".visual_processed"), model.visual);
    std::printf("%s\n%s\n", varn::platform::utf8(dir / (name + ".primitives_processed")).c_str(),
                varn::platform::utf8(dir / (name + ".visual_processed")).c_str());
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
