#include "tests/GltfCheck.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/model/ModelReader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

Primitive materialModel() {
    std::vector<test::StoredVertex> vertices(3);
    vertices[1].position = {1, 0, 0};
    vertices[2].position = {0, 0, 1};
    for (test::StoredVertex& v : vertices) {
        v.normal = test::packNormalOld(0, 1023, 0);
        v.tangent = test::packNormalOld(1023, 0, 0);
        v.binormal = test::packNormalOld(0, 0, 511);
    }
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
    options.writer.textureCallback = [&mapped](const std::string& texture, const std::string&) {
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
    VARN_EXPECT_VALID(file);
}

}  // namespace
}  // namespace varn
