#include "tests/GltfCheck.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/model/ModelForms.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace varn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A visual's material with one property of every kind the game writes, and one whose value element is missing.
void addEveryProperty(Element& material) {
    struct Property {
        const char* name;
        const char* type;
        const char* value;
    };
    const Property properties[] = {
        {"diffuseMap", "Texture", "maps/crate.tga"},
        {"metallicGlossMap", "Texture", "maps/crate_gm.dds"},
        {"g_detailUVTiling", "Vector4", "1 1 0 0"},
        {"g_useNormalPackDXT1", "Bool", "false"},
        {"alphaReference", "Int", "64"},
        {"g_gloss", "Float", "0.25"},
        {"normalMap", "Texture", "maps/crate_n.dds"},
    };
    for (const Property& p : properties) {
        Element& e = material.append("property");
        e.text = p.name;
        Element& value = e.append(p.type);
        value.text = std::string(" ") + p.value + " ";
    }
    material.append("property").text = "bare";
}

// One triangle with unit normals, tangents and binormals.
std::vector<test::StoredVertex> triangle() {
    std::vector<test::StoredVertex> vertices(3);
    vertices[1].position = {1, 0, 0};
    vertices[2].position = {0, 0, 1};
    for (test::StoredVertex& v : vertices) {
        v.normal = test::packNormalOld(0, 1023, 0);
        v.tangent = test::packNormalOld(1023, 0, 0);
        v.binormal = test::packNormalOld(0, 0, 511);
    }
    return vertices;
}

Primitive materialModel() {
    std::vector<test::StoredVertex> vertices = triangle();
    test::VisualMaterial m;
    m.identifier = "crate";
    m.fx = "shaders/std_effects/normalmap.fx";
    test::VisualSet set{{"Scene Root"}, "m.vertices", "m.indices", std::nullopt, {{0, m, std::nullopt}}};
    Element tree = test::visualTree({set});
    addEveryProperty(*tree.find("renderSet")->find("geometry")->find("primitiveGroup")->find("material"));
    std::vector<test::SectionBytes> sections{
        {"m.vertices", test::vertexSection("xyznuvtb", vertices)},
        {"m.indices", test::indexSection("list", {0, 1, 2}, {{0, 1, 0, 3}})}};
    MemoryStream primitives(toBytes(test::primitivesFile(sections)), "m.primitives");
    MemoryStream visual(toBytes(test::packXml(tree)), "m.visual");
    return ModelReader().read(primitives, visual);
}

// Every property stays in the records in document order, beside the fields the writers have always used; the glTF
// keeps them in the material's extras, fills the slots glTF has, and hands every texture to the mapping.
TEST(GltfExtras, EveryMaterialPropertyInOrder) {
    Primitive model = materialModel();
    const Material& m = model.renderSets[0].groups[0].material;
    const std::vector<MaterialProperty> expected{
        {"diffuseMap", "Texture", "maps/crate.tga"}, {"metallicGlossMap", "Texture", "maps/crate_gm.dds"},
        {"g_detailUVTiling", "Vector4", "1 1 0 0"},  {"g_useNormalPackDXT1", "Bool", "false"},
        {"alphaReference", "Int", "64"},             {"g_gloss", "Float", "0.25"},
        {"normalMap", "Texture", "maps/crate_n.dds"}, {"bare", "", ""}};
    EXPECT_EQ(m.properties, expected);
    EXPECT_EQ(m.diffuseMap, "maps/crate.dds");
    EXPECT_EQ(m.normalMap, "maps/crate_n.dds");
    EXPECT_EQ(m.alphaReference, 64);
    EXPECT_EQ(otherTextures(m), std::vector<std::string>{"maps/crate_gm.dds"});

    test::TempDir dir;
    test::placeTextures(dir.path(), {"maps/crate.dds", "maps/crate_gm.dds", "maps/crate_n.dds"}, true);
    std::vector<std::string> mapped;
    GltfOptions options;
    options.binary = true;
    options.writer.textures.callback = [&mapped](const std::string& texture, const std::string&) {
        mapped.push_back(texture);
        return texture;
    };
    fs::path file = dir / "m.glb";
    writeGltf(model, file, options);
    EXPECT_EQ(mapped, (std::vector<std::string>{"maps/crate.dds", "maps/crate_n.dds", "maps/crate_gm.dds"}));

    test::Gltf gltf = test::readGlb(file);
    const json& material = gltf.doc["materials"][0];
    EXPECT_TRUE(material["pbrMetallicRoughness"].contains("baseColorTexture"));
    EXPECT_TRUE(material.contains("normalTexture"));
    const json& extras = material["extras"]["varn"];
    EXPECT_EQ(extras["identifier"], "crate");
    EXPECT_EQ(extras["fx"], "shaders/std_effects/normalmap.fx");
    ASSERT_EQ(extras["properties"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(extras["properties"][i],
                  json({{"name", expected[i].name}, {"type", expected[i].type}, {"value", expected[i].value}}));
    }

    // Edited fields win over the properties they came from; what is unchanged keeps the visual's text.
    Material edited = m;
    edited.normalMap = "maps/other.dds";
    edited.alphaReference.reset();
    edited.doubleSided = 1;
    std::vector<MaterialProperty> now = expected;
    now[6].value = "maps/other.dds";
    now.erase(now.begin() + 4);
    now.push_back({"doubleSided", "Bool", "true"});
    EXPECT_EQ(currentProperties(edited), now);
    VARN_EXPECT_VALID(file);
}

std::vector<std::string> messages(const CapturedDiagnostics& said) {
    std::vector<std::string> out;
    for (const CapturedDiagnostics::Warning& w : said.warnings()) {
        out.push_back(w.message);
    }
    return out;
}

Element& childNode(Element& parent, const char* identifier, const char* transform) {
    Element& node = parent.append("node");
    node.append("identifier").text = identifier;
    node.append("transform").text = transform;
    return node;
}

// A hull turned a quarter about the up axis and moved, with a hard point and two bones under it; render set 0 is
// rigid and bound to the hard point, render set 1 skinned over the bones (the first named twice, as one joint).
// skinNodes: the node names of the skinned set.
Primitive riggedModel(const std::vector<std::string>& skinNodes) {
    std::vector<test::StoredVertex> vertices = triangle();
    std::vector<test::StoredVertex> skinned = vertices;
    skinned[0].bones = {0, 3, 6};  // bones 0, 1, 2: bone_a, bone_b, bone_a again
    skinned[0].weights = {128, 64};
    skinned[1].bones = {3, 3, 3};
    skinned[1].weights = {255, 0};
    skinned[2].bones = {0, 3, 0};
    skinned[2].weights = {200, 200};  // the third weight below zero
    test::VisualSet rigid{{"HP_turret"}, "r.vertices", "r.indices", std::nullopt, {{0, {}, std::nullopt}}};
    test::VisualSet skin{skinNodes, "s.vertices", "s.indices", std::nullopt, {{0, {}, std::nullopt}}};
    Element tree = test::visualTree({rigid, skin});
    Element& hull = childNode(*tree.find("node"), "Hull", "0 0 -1 0 1 0 1 0 0 5 0 0");
    childNode(hull, "HP_turret", "1 0 0 0 1 0 0 0 1 0 2 0");
    Element& boneA = childNode(hull, "bone_a", "1 0 0 0 1 0 0 0 1 0 1 0");
    childNode(boneA, "bone_b", "2 0 0 0 2 0 0 0 2 0 1 0");
    tree.find("renderSet")->append("treatAsWorldSpaceObject").text = "false";
    std::vector<test::SectionBytes> sections{
        {"r.vertices", test::vertexSection("xyznuvtb", vertices)},
        {"r.indices", test::indexSection("list", {0, 1, 2}, {{0, 1, 0, 3}})},
        {"s.vertices", test::vertexSection("xyznuviiiwwtb", skinned)},
        {"s.indices", test::indexSection("list", {0, 1, 2}, {{0, 1, 0, 3}})}};
    MemoryStream primitives(toBytes(test::primitivesFile(sections)), "m.primitives");
    MemoryStream visual(toBytes(test::packXml(tree)), "m.visual");
    return ModelReader().read(primitives, visual);
}

using Matrix = std::array<double, 16>;  // column-major

Matrix times(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t k = 0; k < 4; ++k) {
                out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
            }
        }
    }
    return out;
}

// The local matrix of a glTF node, from its matrix or its translation, rotation and scale.
Matrix localMatrix(const json& node) {
    if (node.contains("matrix")) {
        return node["matrix"].get<Matrix>();
    }
    auto get = [&node](const char* key, std::vector<double> fallback) {
        return node.contains(key) ? node[key].get<std::vector<double>>() : fallback;
    };
    std::vector<double> t = get("translation", {0, 0, 0});
    std::vector<double> q = get("rotation", {0, 0, 0, 1});
    std::vector<double> s = get("scale", {1, 1, 1});
    double x = q[0], y = q[1], z = q[2], w = q[3];
    std::array<double, 9> r{1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                            2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                            2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Matrix m{};
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t k = 0; k < 3; ++k) {
            m[c * 4 + k] = r[c * 3 + k] * s[c];
        }
    }
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

std::size_t nodeNamed(const json& doc, const std::string& name) {
    for (std::size_t i = 0; i < doc["nodes"].size(); ++i) {
        if (doc["nodes"][i]["name"] == name) {
            return i;
        }
    }
    ADD_FAILURE() << "no node " << name;
    return 0;
}

// The world matrix of node `index`: the product of the locals from the scene's top down.
Matrix worldOf(const json& doc, std::size_t index) {
    std::vector<std::size_t> parent(doc["nodes"].size(), SIZE_MAX);
    for (std::size_t i = 0; i < doc["nodes"].size(); ++i) {
        for (const json& child : doc["nodes"][i].value("children", json::array())) {
            parent[child.get<std::size_t>()] = i;
        }
    }
    Matrix world = localMatrix(doc["nodes"][index]);
    for (std::size_t at = parent[index]; at != SIZE_MAX; at = parent[at]) {
        world = times(localMatrix(doc["nodes"][at]), world);
    }
    return world;
}

// The visual's node tree in glTF: every node with its identifier, a rigid render set's mesh under the hard point
// it is bound to, a skinned one as a skin over its bones (inverse bind matrices undoing their world transforms),
// and the extras the way back reads; all of it through --optimize too.
TEST(GltfExtras, HardPointsCarryTheirPartsAndSkinsTheirBones) {
    Primitive model = riggedModel({"bone_a", "bone_b", "bone_a"});
    EXPECT_EQ(model.renderSets[0].vertexFormat, "xyznuvtb");
    EXPECT_EQ(model.renderSets[0].treatAsWorldSpaceObject, false);
    EXPECT_EQ(model.renderSets[1].treatAsWorldSpaceObject, std::nullopt);
    test::TempDir dir;
    json plainNodes;
    for (bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "optimized" : "plain");
        GltfOptions options;
        options.binary = true;
        options.optimize = optimize;
        CapturedDiagnostics said;
        options.diagnostics = &said;
        fs::path file = dir / (optimize ? "opt.glb" : "m.glb");
        writeGltf(model, file, options);
        EXPECT_EQ(messages(said), std::vector<std::string>{});
        test::Gltf gltf = test::readGlb(file);
        const json& doc = gltf.doc;

        for (const char* name : {"Scene Root", "Hull", "HP_turret", "bone_a", "bone_b"}) {
            const json& node = doc["nodes"][nodeNamed(doc, name)];
            EXPECT_EQ(node["extras"]["varn"]["identifier"], name);
            if (optimize) {  // the tree as it was, transforms and all
                EXPECT_EQ(node, plainNodes[nodeNamed(doc, name)]);
            }
        }
        plainNodes = doc["nodes"];
        EXPECT_EQ(doc["scenes"][0]["extras"]["varn"]["boundingBox"], json({{-1, -1, -1}, {1, 1, 1}}));

        // The rigid set hangs from its hard point.
        std::size_t rigid = nodeNamed(doc, "set_0");
        EXPECT_EQ(doc["nodes"][nodeNamed(doc, "HP_turret")]["children"], json({rigid}));
        const json& rigidMesh = doc["meshes"][doc["nodes"][rigid]["mesh"].get<std::size_t>()];
        EXPECT_EQ(rigidMesh["extras"]["varn"],
                  json({{"renderSet", 0}, {"vertexFormat", "xyznuvtb"}, {"streams", json::array()},
                        {"nodes", {"HP_turret"}}, {"treatAsWorldSpaceObject", false}}));
        EXPECT_EQ(rigidMesh["primitives"][0]["extras"]["varn"], json({{"group", 0}}));

        // The skinned set: at the top of the scene, its joints the bones in order, each once.
        std::size_t skinned = nodeNamed(doc, "set_1");
        EXPECT_EQ(doc["scenes"][0]["nodes"], json({0, skinned}));
        const json& skin = doc["skins"][doc["nodes"][skinned]["skin"].get<std::size_t>()];
        std::vector<std::size_t> joints{nodeNamed(doc, "bone_a"), nodeNamed(doc, "bone_b")};
        EXPECT_EQ(skin["joints"], json(joints));
        std::vector<double> inverse = gltf.values(skin["inverseBindMatrices"].get<std::size_t>());
        ASSERT_EQ(inverse.size(), 32u);
        for (std::size_t j = 0; j < 2; ++j) {
            Matrix ibm{};
            std::copy(inverse.begin() + 16 * j, inverse.begin() + 16 * (j + 1), ibm.begin());
            Matrix product = times(worldOf(doc, joints[j]), ibm);
            for (std::size_t k = 0; k < 16; ++k) {
                EXPECT_NEAR(product[k], k % 5 == 0 ? 1.0 : 0.0, 1e-6) << "joint " << j << " element " << k;
            }
        }
        const json& attributes = doc["meshes"][doc["nodes"][skinned]["mesh"].get<std::size_t>()]["primitives"][0]
                                    ["attributes"];
        EXPECT_FALSE(attributes.contains("_JOINTS_0"));
        if (!optimize) {  // the optimized runs are compressed
            std::vector<double> j = gltf.values(attributes["JOINTS_0"].get<std::size_t>());
            std::vector<double> w = gltf.values(attributes["WEIGHTS_0"].get<std::size_t>());
            EXPECT_EQ(j, (std::vector<double>{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
            const std::vector<double> expected{(255.0 - 64) / 255, 64.0 / 255, 0, 0, 1, 0, 0, 0, 0.5, 0.5, 0, 0};
            for (std::size_t k = 0; k < w.size(); ++k) {
                EXPECT_NEAR(w[k], expected[k], 1e-6) << k;
            }
        }
        VARN_EXPECT_VALID(file);
    }
}

// A skinned set whose bones the tree lacks, or whose vertices weigh a bone past its nodes, is written without a
// skin (its bone indices and weights stay as they are, under their own names), with a warning naming it.
TEST(GltfExtras, BonesThatAreNotThereGiveNoSkin) {
    struct Case {
        std::vector<std::string> nodes;
        const char* warning;
    };
    const Case cases[] = {
        {{"bone_a", "missing", "bone_a"}, "render set 1: node 'missing' is not in the node tree; written without a skin"},
        {{"bone_a", "bone_b"}, "render set 1: a vertex weighs bone 2 of its 2 nodes; written without a skin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        Primitive model = riggedModel(c.nodes);
        test::TempDir dir;
        GltfOptions options;
        options.binary = true;
        CapturedDiagnostics said;
        options.diagnostics = &said;
        writeGltf(model, dir / "m.glb", options);
        EXPECT_EQ(messages(said), std::vector<std::string>{c.warning});
        test::Gltf gltf = test::readGlb(dir / "m.glb");
        EXPECT_FALSE(gltf.doc.contains("skins"));
        const json& attributes = gltf.doc["meshes"][1]["primitives"][0]["attributes"];
        EXPECT_TRUE(attributes.contains("_JOINTS_0") && !attributes.contains("JOINTS_0"));
        VARN_EXPECT_VALID(dir / "m.glb");
    }
}

}  // namespace
}  // namespace varn
