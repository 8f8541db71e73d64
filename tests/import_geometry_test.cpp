// Import geometry: a closed box under every kind of node transform comes in facing outward, its normals with its
// triangles and its tangents with the handedness the transform gives them; varn's own GLB comes back as the records.
#include "tests/support/GltfFiles.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/model/Import.hpp"
#include "varn/model/VertexTypes.hpp"
#include "varn/model/detail/ImportDetail.hpp"
#include "varn/varn.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using Vec3 = std::array<double, 3>;

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A unit box around the origin in glTF: four corners a face, its triangles counter-clockwise seen from outside, its
// tangent along the face's first edge with w = +1.
varn::test::GltfMesh box() {
    varn::test::GltfMesh mesh;
    for (int axis = 0; axis < 3; ++axis) {
        for (double side : {-1.0, 1.0}) {
            Vec3 n{};
            n[axis] = side;
            Vec3 u{};
            u[(axis + 1) % 3] = 1;
            Vec3 v = cross(n, u);
            std::uint32_t first = static_cast<std::uint32_t>(mesh.positions.size() / 3);
            for (auto [a, b] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
                for (int k = 0; k < 3; ++k) {
                    mesh.positions.push_back(static_cast<float>(n[k] + a * u[k] + b * v[k]));
                    mesh.normals.push_back(static_cast<float>(n[k]));
                    mesh.tangents.push_back(static_cast<float>(u[k]));
                }
                mesh.tangents.push_back(1.0f);
                mesh.uvs.insert(mesh.uvs.end(), {(a + 1) / 2.0f, (b + 1) / 2.0f});
            }
            mesh.indices.insert(mesh.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
    }
    return mesh;
}

}  // namespace

TEST(ImportGeometry, FacesOutwardUnderEveryNodeTransform) {
    const double s15 = std::sin(M_PI / 12), c15 = std::cos(M_PI / 12), r2 = std::sqrt(0.5);
    struct Case {
        const char* what;
        std::string nodes;
        std::string roots;
        Vec3 centre;  // where the box's centre lands, in the records' axes
        bool mirrors;
    };
    std::vector<Case> cases = {
        {"none", R"([{"mesh":0}])", "[0]", {0, 0, 0}, false},
        {"translated", R"([{"mesh":0,"translation":[1,2,3]}])", "[0]", {-1, 3, 2}, false},
        {"30 degrees about y", fmt::format(R"([{{"mesh":0,"rotation":[0,{},0,{}]}}])", s15, c15), "[0]", {0, 0, 0},
         false},
        {"90 degrees about x", fmt::format(R"([{{"mesh":0,"rotation":[{},0,0,{}]}}])", r2, r2), "[0]", {0, 0, 0},
         false},
        {"180 degrees about z", R"([{"mesh":0,"rotation":[0,0,1,0]}])", "[0]", {0, 0, 0}, false},
        {"scaled unevenly", R"([{"mesh":0,"scale":[3,0.5,2]}])", "[0]", {0, 0, 0}, false},
        {"mirrored", R"([{"mesh":0,"scale":[-1,1,1]}])", "[0]", {0, 0, 0}, true},
        {"mirrored by a matrix", R"([{"mesh":0,"matrix":[1,0,0,0, 0,-2,0,0, 0,0,1,0, 4,0,0,1]}])", "[0]",
         {-4, 0, 0}, true},
        {"nested: turned parent, mirrored and moved child",
         fmt::format(R"([{{"children":[1],"rotation":[0,{},0,{}]}},{{"mesh":0,"scale":[1,1,-1],"translation":[0,0,5]}}])",
                     r2, r2),
         "[0]", {-5, 0, 0}, true},
    };
    for (const Case& c : cases) {
        varn::test::GltfMesh mesh = box();
        mesh.nodes = c.nodes;
        mesh.sceneNodes = c.roots;
        std::string json = varn::test::gltfDocument(mesh);
        varn::ImportedModel model =
            varn::importModel(varn::asBytes(json), "box.gltf", {.format = "xyznuvtb"}, std::filesystem::path());
        varn::Primitive records = model.model.toPrimitive();
        const varn::PrimitiveGroup& g = records.renderSets.at(0).groups.at(0);
        Vec3 centre{0, 0, 0};
        for (const varn::Vertex& v : g.vertices) {
            for (int k = 0; k < 3; ++k) {
                centre[k] += (*v.position)[k] / static_cast<double>(g.vertices.size());
            }
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(centre[k], c.centre[k], 1e-9) << c.what;
        }
        int inward = 0, badNormals = 0, badHandedness = 0;
        for (std::size_t t = 0; t < g.indices.size(); t += 3) {
            const varn::Vertex* corner[3];
            for (int k = 0; k < 3; ++k) {
                corner[k] = &g.vertices[static_cast<std::size_t>(g.indices[t + static_cast<std::size_t>(k)])];
            }
            Vec3 face = cross(minus(*corner[1]->position, *corner[0]->position),
                              minus(*corner[2]->position, *corner[0]->position));
            inward += dot(face, minus(*corner[0]->position, centre)) <= 0;
            for (const varn::Vertex* v : corner) {
                // Unit length as far as the format's 11-11-10 packing holds it.
                badNormals += dot(*v->normal, face) <= 0 || std::abs(dot(*v->normal, *v->normal) - 1) > 0.01;
                Vec3 tangent = varn::unpackNormal(*v->tangent, false);
                Vec3 binormal = varn::unpackNormal(*v->binormal, false);
                // The records' binormal is the mapped bitangent: on the side of normal x tangent unless mirrored.
                badHandedness += (dot(cross(*v->normal, tangent), binormal) < 0) != c.mirrors ||
                                 std::abs(dot(tangent, *v->normal)) > 0.01;
            }
        }
        EXPECT_EQ(inward, 0) << c.what;
        EXPECT_EQ(badNormals, 0) << c.what;
        EXPECT_EQ(badHandedness, 0) << c.what;
    }
}

namespace {

double angle(const Vec3& a, const Vec3& b) {
    double c = dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
    return std::acos(std::clamp(c, -1.0, 1.0));
}

}  // namespace

// A model varn wrote as GLB comes back as the records it was, for every vertex format: geometry in the records'
// axes (normals and tangent frames within their packing), render sets with their groups, formats and streams,
// materials with effect and properties, the node tree with a hard point the second set hangs from, the box.
TEST(ImportRoundTrip, GlbOfVarnGivesTheRecordsBack) {
    varn::test::TempDir dir;
    for (const std::string format : {"xyznuv", "xyznuvtb", "xyznuviiiwwtb", "set3/xyznuvpc", "set3/xyznuvtbpc",
                                     "set3/xyznuviiiwwtbpc"}) {
        SCOPED_TRACE(format);
        varn::test::ModelFiles files = varn::test::sampleModel(format, 40, 30, 2, true, true);
        varn::Primitive model = varn::readModel(varn::Source{varn::asBytes(files.primitives), "in.primitives"},
                                                varn::Source{varn::asBytes(files.visual), "in.visual"});
        model.renderSets.push_back(model.renderSets[0]);
        model.renderSets[1].nodes = {"HP_turret"};
        // A skinned set weighs the two nodes it names: a glTF skin with the hard point as its second joint.
        if (varn::detail::vertexFormatNamed(format).IS_SKINNED) {
            model.renderSets[0].nodes = {"Scene Root", "HP_turret"};
            for (varn::PrimitiveGroup& g : model.renderSets[0].groups) {
                for (varn::Vertex& v : g.vertices) {
                    for (std::uint8_t& b : *v.index) {
                        b %= 2;
                    }
                }
            }
        }
        model.renderSets[1].groups.pop_back();
        model.nodes.find("Scene Root")->children["HP_turret"] = {{0, 1, 0, -1, 0, 0, 0, 0, 1, 0.5, 2.25, -1}, {}};
        varn::Material& m = model.renderSets[0].groups[0].material;
        m.fx = "shaders/std_effects/normalmap.fx";
        m.properties.push_back({"g_detailUVTiling", "Vector4", "1 1 0 0"});
        m.properties.push_back({"alphaTestEnable", "Bool", "true"});

        // Tangent frames as glTF holds them: across the normal, the binormal normal x tangent.
        const varn::VertexFormat& layout = varn::detail::vertexFormatNamed(format);
        for (varn::RenderSet& set : model.renderSets) {
            for (varn::PrimitiveGroup& g : set.groups) {
                for (varn::Vertex& v : g.vertices) {
                    if (v.tangent) {
                        Vec3 n = *v.normal;
                        double size = std::sqrt(dot(n, n));
                        n = {n[0] / size, n[1] / size, n[2] / size};
                        Vec3 t = cross(n, std::abs(n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
                        double length = std::sqrt(dot(t, t));
                        t = {t[0] / length, t[1] / length, t[2] / length};
                        v.tangent = varn::detail::packDirection(t, layout);
                        v.binormal = varn::detail::packDirection(cross(n, t), layout);
                    }
                }
            }
        }
        varn::GltfOptions glb;
        glb.binary = true;
        varn::writeGltf(model, dir / "m.glb", glb);
        varn::ImportedModel back = varn::importModel(dir / "m.glb", {.diagnostics = &varn::Diagnostics::silent()});

        EXPECT_EQ(back.model.nodes.find("Scene Root")->children.find("HP_turret")->transform,
                  model.nodes.find("Scene Root")->children.find("HP_turret")->transform);
        EXPECT_EQ(back.model.nodes, model.nodes);
        EXPECT_EQ(back.model.boundingBox, model.boundingBox);
        ASSERT_EQ(back.model.renderSets.size(), model.renderSets.size());
        varn::Primitive records = back.model.toPrimitive();
        for (std::size_t s = 0; s < model.renderSets.size(); ++s) {
            const varn::RenderSet& a = model.renderSets[s];
            const varn::RenderSet& b = records.renderSets[s];
            EXPECT_EQ(b.nodes, a.nodes);
            EXPECT_EQ(b.vertexFormat, a.vertexFormat);
            EXPECT_EQ(b.streams, a.streams);
            ASSERT_EQ(b.groups.size(), a.groups.size());
            for (std::size_t g = 0; g < a.groups.size(); ++g) {
                const varn::PrimitiveGroup& ga = a.groups[g];
                const varn::PrimitiveGroup& gb = b.groups[g];
                EXPECT_EQ(gb.material, ga.material);
                EXPECT_EQ(gb.indices, ga.indices);
                ASSERT_EQ(gb.vertices.size(), ga.vertices.size());
                double worstNormal = 0, worstTangent = 0;
                for (std::size_t i = 0; i < ga.vertices.size(); ++i) {
                    const varn::Vertex& va = ga.vertices[i];
                    const varn::Vertex& vb = gb.vertices[i];
                    EXPECT_EQ(vb.position, va.position) << "vertex " << i;
                    EXPECT_EQ(vb.uv, va.uv) << "vertex " << i;
                    EXPECT_EQ(vb.colour, va.colour) << "vertex " << i;
                    // A skin holds each bone's weight once: the same weight per bone, in whatever slots.
                    if (va.index) {
                        ASSERT_TRUE(vb.index && vb.weight) << "vertex " << i;
                        std::map<int, double> wa, wb;
                        for (std::size_t k = 0; k < 3; ++k) {
                            wa[(*va.index)[k]] += (*va.weight)[k];
                            wb[(*vb.index)[k]] += (*vb.weight)[k];
                        }
                        for (int bone = 0; bone < 256; ++bone) {
                            EXPECT_NEAR(wb[bone], wa[bone], 1e-6) << "vertex " << i << ", bone " << bone;
                        }
                    }
                    worstNormal = std::max(worstNormal, angle(*vb.normal, *va.normal));
                    if (va.tangent && *va.tangent != 0) {
                        auto unpack = [&](std::uint32_t p) { return varn::unpackDirection(p, layout.IS_NEW, layout.IS_SKINNED); };
                        worstTangent = std::max({worstTangent, angle(unpack(*vb.tangent), unpack(*va.tangent)),
                                                 angle(unpack(*vb.binormal), unpack(*va.binormal))});
                    }
                }
                // One step of the packing: 1/127 for bytes, 1/511 for the 10-bit field.
                EXPECT_LT(worstNormal, layout.IS_NEW ? 0.02 : 0.01);
                EXPECT_LT(worstTangent, layout.IS_NEW ? 0.03 : 0.015);
            }
        }
    }
}

// A model made elsewhere: a flat colour is kept as a property; with the original as a template, a material of its
// name takes the original's effect and properties, a node of its name becomes that node where the glTF puts it, and
// the original's nodes the glTF lacks stay.
TEST(ImportRoundTrip, ModelsMadeElsewhereTakeWhatTheTemplateHas) {
    varn::test::GltfMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::string json = varn::test::gltfDocument(mesh);
    json.replace(json.find(R"({"name":"painted"})"), 18,
                 R"({"name":"painted","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.25,1,1]}})");
    varn::ImportedModel plain = varn::importModel(varn::asBytes(json), "m.gltf", {}, std::filesystem::path());
    EXPECT_EQ(plain.model.renderSets[0].groups[0].material.properties,
              (std::vector<varn::MaterialProperty>{{"diffuseColour", "Vector4", "0.500000 0.250000 1.000000 1.000000"}}));

    varn::ImportTemplate like;
    varn::Material& original = like.materials["painted"];
    original.identifier = "painted";
    original.fx = "shaders/std_effects/normalmap.fx";
    original.properties = {{"g_tiling", "Vector4", "2 2 0 0"}};
    like.nodes = varn::SceneNode{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {}};
    like.nodes->children["HP_gun"] = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {}};
    like.nodes->children["HP_other"] = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9}, {}};
    mesh.nodes = R"([{"mesh":0,"children":[1]},{"name":"HP_gun","translation":[1,2,3]}])";
    json = varn::test::gltfDocument(mesh);
    varn::ImportedModel made = varn::importModel(varn::asBytes(json), "m.gltf", {.like = &like}, std::filesystem::path());
    EXPECT_EQ(made.model.renderSets[0].groups[0].material, original);
    const varn::SceneNode& root = *made.model.nodes.find("Scene Root");
    ASSERT_NE(root.children.find("HP_gun"), nullptr);
    // glTF (1, 2, 3) is stored (-1, 2, 3).
    EXPECT_EQ(root.children.find("HP_gun")->transform, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 2, 3}));
    EXPECT_EQ(root.children.find("HP_other")->transform, like.nodes->children.find("HP_other")->transform);
}
