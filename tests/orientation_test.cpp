// Every output stands the way the game stands a model: on files stored as the game stores them (the second axis
// up, the third forward, skinned sets mirrored), each writer puts the visual's bounding box along its own axes,
// the hard point in front of a model at glTF's +z, and every triangle facing the way its normals point; varn
// import reads the records back.
#include "tests/GltfCheck.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"
#include "varn/varn.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <sstream>

namespace varn {
namespace {

namespace fs = std::filesystem;
using Vec3 = std::array<double, 3>;
using test::json;

const char* const FORMATS[] = {"xyznuv",        "xyznuvtb",        "xyznuviiiwwtb",
                               "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"};

struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<std::size_t> indices;  // three per triangle
};

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Triangles whose corners, counter-clockwise, face away from their vertices' normals.
std::size_t insideOut(const Mesh& mesh) {
    std::size_t wrong = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::size_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        Vec3 face = cross(minus(mesh.positions[b], mesh.positions[a]), minus(mesh.positions[c], mesh.positions[a]));
        Vec3 normal{};
        for (std::size_t k = 0; k < 3; ++k) {
            normal[k] = mesh.normals[a][k] + mesh.normals[b][k] + mesh.normals[c][k];
        }
        wrong += dot(face, normal) <= 0;
    }
    return wrong;
}

// The least and greatest coordinate along each axis.
std::array<std::array<double, 2>, 3> extent(const std::vector<Mesh>& meshes) {
    std::array<std::array<double, 2>, 3> out{};
    for (auto& e : out) {
        e = {1e30, -1e30};
    }
    for (const Mesh& mesh : meshes) {
        for (const Vec3& p : mesh.positions) {
            for (std::size_t k = 0; k < 3; ++k) {
                out[k] = {std::min(out[k][0], p[k]), std::max(out[k][1], p[k])};
            }
        }
    }
    return out;
}

std::vector<Vec3> triples(const std::vector<double>& values) {
    std::vector<Vec3> out;
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
        out.push_back({values[i], values[i + 1], values[i + 2]});
    }
    return out;
}

std::vector<double> numbers(const char* text) {
    std::vector<double> out;
    std::istringstream in(text);
    for (double v; in >> v;) {
        out.push_back(v);
    }
    return out;
}

std::vector<Mesh> objMeshes(const fs::path& file) {
    Mesh mesh;
    std::istringstream in(test::readFileText(file));
    for (std::string line; std::getline(in, line);) {
        std::string rest = line.substr(line.find(' ') + 1);
        if (line.starts_with("v ")) {
            mesh.positions.push_back(triples(numbers(rest.c_str()))[0]);
        } else if (line.starts_with("vn ")) {
            mesh.normals.push_back(triples(numbers(rest.c_str()))[0]);
        } else if (line.starts_with("f ")) {
            std::istringstream corners(rest);
            for (std::string corner; corners >> corner;) {
                mesh.indices.push_back(std::stoul(corner.substr(0, corner.find('/'))) - 1);
            }
        }
    }
    return {mesh};
}

// Every geometry of the document, and its up axis (0, 1, 2 for X_UP, Y_UP, Z_UP).
std::vector<Mesh> daeMeshes(const fs::path& file, int& up) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(file.c_str()));
    std::string axis = doc.child("COLLADA").child("asset").child("up_axis").text().get();
    up = axis == "Z_UP" ? 2 : axis == "Y_UP" ? 1 : 0;
    std::vector<Mesh> out;
    for (pugi::xml_node geometry : doc.child("COLLADA").child("library_geometries").children("geometry")) {
        Mesh mesh;
        std::string id = geometry.attribute("id").value();
        for (pugi::xml_node source : geometry.child("mesh").children("source")) {
            std::vector<Vec3> values = triples(numbers(source.child("float_array").text().get()));
            if (std::string(source.attribute("id").value()) == id + "_verts") {
                mesh.positions = values;
            } else if (std::string(source.attribute("id").value()) == id + "_normals") {
                mesh.normals = values;
            }
        }
        // Three inputs per corner, all naming the same vertex.
        std::vector<double> p = numbers(geometry.child("mesh").child("triangles").child("p").text().get());
        for (std::size_t i = 0; i < p.size(); i += 3) {
            mesh.indices.push_back(static_cast<std::size_t>(p[i]));
        }
        out.push_back(std::move(mesh));
    }
    return out;
}

test::Gltf gltfOf(const fs::path& file) {
    return file.extension() == ".glb" ? test::readGlb(file) : test::readGltf(file);
}

Mesh gltfPrimitive(const test::Gltf& gltf, const json& primitive) {
    Mesh mesh;
    mesh.positions = triples(gltf.values(primitive["attributes"]["POSITION"].get<std::size_t>()));
    mesh.normals = triples(gltf.values(primitive["attributes"]["NORMAL"].get<std::size_t>()));
    for (double i : gltf.values(primitive["indices"].get<std::size_t>())) {
        mesh.indices.push_back(static_cast<std::size_t>(i));
    }
    return mesh;
}

std::vector<Mesh> gltfMesh(const test::Gltf& gltf, std::size_t m) {
    std::vector<Mesh> out;
    for (const json& primitive : gltf.doc["meshes"][m]["primitives"]) {
        out.push_back(gltfPrimitive(gltf, primitive));
    }
    return out;
}

// Where an optimized file puts its positions: each mesh's accessor bounds through the matrix of the node that
// shows it (the positions are quantized; the node scales them back).
std::array<std::array<double, 2>, 3> optimizedExtent(const test::Gltf& gltf) {
    std::array<std::array<double, 2>, 3> out{{{1e30, -1e30}, {1e30, -1e30}, {1e30, -1e30}}};
    for (const json& node : gltf.doc["nodes"]) {
        if (!node.contains("mesh")) {
            continue;
        }
        std::array<double, 16> m = node.value("matrix", std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        for (const json& primitive : gltf.doc["meshes"][node["mesh"].get<std::size_t>()]["primitives"]) {
            const json& a = gltf.doc["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()];
            for (std::size_t k = 0; k < 3; ++k) {
                // The dequantizing matrix scales and moves each axis on its own.
                double lo = m[12 + k] + m[5 * k] * a["min"][k].get<double>();
                double hi = m[12 + k] + m[5 * k] * a["max"][k].get<double>();
                out[k] = {std::min(out[k][0], std::min(lo, hi)), std::max(out[k][1], std::max(lo, hi))};
            }
        }
    }
    return out;
}

// Every vertex position of the model's records, sorted.
std::vector<Vec3> sortedPositions(const Primitive& model) {
    std::vector<Vec3> out;
    for (const RenderSet& set : model.renderSets) {
        for (const PrimitiveGroup& group : set.groups) {
            for (const Vertex& v : group.vertices) {
                out.push_back(*v.position);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The visual's box along an output's axes: stored axis `from[k]`, negated where `sign[k]` is -1.
struct AxesOf {
    std::array<int, 3> from;
    std::array<double, 3> sign;
};
const AxesOf Y_UP{{0, 1, 2}, {-1, 1, 1}};  // glTF's: the stored first axis mirrored
const AxesOf Z_UP{{0, 2, 1}, {1, 1, 1}};   // the records': the stored second and third exchanged

void expectBox(const std::array<std::array<double, 2>, 3>& seen, const Primitive& model, const AxesOf& axes,
               double tolerance = 1e-5) {
    for (std::size_t k = 0; k < 3; ++k) {
        auto from = static_cast<std::size_t>(axes.from[k]);
        double a = axes.sign[k] * model.boundingBox[0][from];
        double b = axes.sign[k] * model.boundingBox[1][from];
        EXPECT_NEAR(seen[k][0], std::min(a, b), tolerance) << "axis " << k;
        EXPECT_NEAR(seen[k][1], std::max(a, b), tolerance) << "axis " << k;
    }
}

#ifdef VARN_TOOL_EXE
TEST(Orientation, EveryModelWriterStandsTheBoxUpWithItsFrontForward) {
    struct Writer {
        const char* name;
        std::vector<std::string> arguments;
        const char* extension;
        const AxesOf* axes;  // null: the document says its own up axis
    };
    const Writer writers[] = {
        {"OBJ, y up by default", {"--format", "obj"}, ".obj", &Y_UP},
        {"OBJ --up z: the records", {"--format", "obj", "--up", "z"}, ".obj", &Z_UP},
        {"COLLADA, the records with Z_UP by default", {"--format", "dae"}, ".dae", nullptr},
        {"COLLADA --up y", {"--format", "dae", "--up", "y"}, ".dae", nullptr},
        {"glTF", {"--format", "gltf"}, ".gltf", &Y_UP},
        {"GLB", {"--format", "glb"}, ".glb", &Y_UP},
        {"GLB --optimize", {"--format", "glb", "--optimize"}, ".glb", &Y_UP},
    };
    test::TempDir dir;
    for (const char* format : FORMATS) {
        SCOPED_TRACE(format);
        test::ModelFiles files = test::uprightBox(format);
        test::writeFile(dir / "box.primitives", files.primitives);
        test::writeFile(dir / "box.visual", files.visual);
        Primitive model = readModel(dir / "box.primitives", dir / "box.visual");
        ASSERT_EQ(model.boundingBox[1][1] - model.boundingBox[0][1], 2.0);  // the box is 2 high
        for (const Writer& writer : writers) {
            SCOPED_TRACE(writer.name);
            fs::path out = dir / "out" / (std::string("box") + writer.extension);
            std::vector<std::string> argv{VARN_TOOL_EXE, "convert", (dir / "box.primitives").string(), "-o",
                                          out.string()};
            argv.insert(argv.end(), writer.arguments.begin(), writer.arguments.end());
            test::ProcessResult r = test::runProcess(argv);
            ASSERT_EQ(r.status, 0) << r.err;

            // What varn import reads back is the records again (COLLADA is not imported; the optimized file's
            // positions are on a grid).
            if (std::string(writer.extension) != ".dae" && writer.arguments.back() != "--optimize") {
                std::vector<std::string> back{VARN_TOOL_EXE, "import", out.string(), "-o", (dir / "back/box").string(),
                                              "--format", format};
                if (writer.axes == &Z_UP) {
                    back.insert(back.end(), {"--up", "z"});
                }
                r = test::runProcess(back);
                ASSERT_EQ(r.status, 0) << r.err;
                std::vector<Vec3> want = sortedPositions(model);
                std::vector<Vec3> got = sortedPositions(readModel(dir / "back/box.primitives", dir / "back/box.visual"));
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        EXPECT_NEAR(got[i][k], want[i][k], 1e-6) << "vertex " << i;
                    }
                }
            }

            if (std::string(writer.extension) == ".obj") {
                std::vector<Mesh> meshes = objMeshes(out);
                expectBox(extent(meshes), model, *writer.axes);
                EXPECT_EQ(insideOut(meshes[0]), 0u);
            } else if (std::string(writer.extension) == ".dae") {
                int up = -1;
                std::vector<Mesh> meshes = daeMeshes(out, up);
                bool yUp = writer.arguments.back() == "y";
                EXPECT_EQ(up, yUp ? 1 : 2);
                expectBox(extent(meshes), model, yUp ? Y_UP : Z_UP);
                EXPECT_EQ(insideOut(meshes.at(0)), 0u);
            } else {
                test::Gltf gltf = gltfOf(out);
                bool optimized = writer.arguments.back() == "--optimize";
                if (optimized) {
                    expectBox(optimizedExtent(gltf), model, Y_UP, 2e-4);  // within the 14-bit grid
                } else {
                    std::vector<Mesh> meshes = gltfMesh(gltf, 0);
                    expectBox(extent(meshes), model, Y_UP);
                    EXPECT_EQ(insideOut(meshes[0]), 0u);
                    // Tangents run along each face's right edge, skinned or not.
                    const json& attributes = gltf.doc["meshes"][0]["primitives"][0]["attributes"];
                    if (attributes.contains("TANGENT")) {
                        std::vector<double> t = gltf.values(attributes["TANGENT"].get<std::size_t>());
                        const Mesh& m = meshes[0];
                        for (std::size_t i = 0; i < m.positions.size(); i += 4) {
                            Vec3 right = minus(m.positions[i + 1], m.positions[i]);
                            EXPECT_GT(dot(right, {t[4 * i], t[4 * i + 1], t[4 * i + 2]}), 0) << "vertex " << i;
                        }
                    }
                }
                // The hard point in front of the box: 1 up and 0.8 toward +z.
                bool found = false;
                for (const json& node : gltf.doc["nodes"]) {
                    if (node.value("name", "") == "HP_front") {
                        found = true;
                        std::vector<double> at = node["translation"].get<std::vector<double>>();
                        EXPECT_NEAR(at[0], 0.0, 1e-12);
                        EXPECT_NEAR(at[1], 1.0, 1e-6);
                        EXPECT_NEAR(at[2], 0.8, 1e-6);
                    }
                }
                EXPECT_TRUE(found);
            }
        }
    }
}
#endif

// A map: the box stands on the ground it is placed on, water and decals lie flat facing up; a tree stands up.
TEST(Orientation, MapsAndTreesStandUpAndLieFlat) {
    std::string bytes = test::mapSpace({.models = 1, .placed = 1, .placements = 1, .trees = 0, .water = 1, .decals = 1});
    MapSpace space = SpaceReader().read(
        Bytes(reinterpret_cast<const std::byte*>(bytes.data()), reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()),
        "space.bin");
    test::TempDir dir;
    test::writeFile(dir / "scene.glb", mapSceneGlb(space));
    test::Gltf map = test::readGlb(dir / "scene.glb");
    // Model 0 is a box 2 wide and 2 high on the origin: its box in the stored axes is (-1, 0, -1) to (1, 2, 1).
    std::vector<Mesh> box = gltfMesh(map, 0);
    auto seen = extent(box);
    EXPECT_EQ(seen[1], (std::array<double, 2>{0, 2}));
    EXPECT_EQ(seen[0], (std::array<double, 2>{-1, 1}));
    for (const Mesh& mesh : box) {
        EXPECT_EQ(insideOut(mesh), 0u);
    }
    for (const json& node : map.doc["nodes"]) {
        std::string name = node.value("name", "");
        if (!name.starts_with("water_") && !name.starts_with("decal_")) {
            continue;
        }
        SCOPED_TRACE(name);
        // Flat in the mesh, and the node keeps the stored up axis up (column 1 of its matrix).
        Mesh quad = gltfMesh(map, node["mesh"].get<std::size_t>())[0];
        EXPECT_EQ(extent({quad})[1], (std::array<double, 2>{0, 0}));
        for (const Vec3& n : quad.normals) {
            EXPECT_EQ(n, (Vec3{0, 1, 0}));
        }
        EXPECT_EQ(insideOut(quad), 0u);
        std::vector<double> m = node["matrix"].get<std::vector<double>>();
        EXPECT_NEAR(m[4], 0, 1e-12);
        EXPECT_GT(m[5], 0);
        EXPECT_NEAR(m[6], 0, 1e-12);
    }

    std::string oak = test::buildTree(test::oakTree());
    Tree tree = readTree(Source{ByteView(reinterpret_cast<const std::byte*>(oak.data()), oak.size()), "oak.ctree"});
    test::writeFile(dir / "oak.glb", treeGlb(tree));
    test::Gltf gltf = test::readGlb(dir / "oak.glb");
    ASSERT_EQ(gltf.doc["meshes"].size(), 2u);  // the trunk and the leaves
    std::vector<Mesh> trunk = gltfMesh(gltf, 0);
    EXPECT_NEAR(extent(trunk)[1][0], 0, 1e-6);
    EXPECT_NEAR(extent(trunk)[1][1], 3, 1e-6);  // the trunk is 3 high
    for (std::size_t m = 0; m < 2; ++m) {
        EXPECT_EQ(insideOut(gltfMesh(gltf, m)[0]), 0u) << m;
    }
}

}  // namespace
}  // namespace varn
