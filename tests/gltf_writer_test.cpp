#include "tests/GltfCheck.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Axes.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/model/ModelForms.hpp"
#include "varn/model/VertexTypes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace varn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Gltf;
using test::placeTextures;
using test::pngFile;
using test::readGlb;

// The extra vertex stream of a model. A model gets one at most, so colour and second texture
// coordinates are tested in separate cases.
enum class Stream { None, Colour, Uv2 };

// The test tables fill this by position, so the order of the fields is part of its use: a new
// field belongs at the end, with a default.
struct ModelCase {
    std::string format = "xyznuvtb";
    std::size_t vertices = 30;
    std::size_t triangles = 20;
    Stream stream = Stream::None;
    test::VisualMaterial material;
};

// One render set of one group, read back through the model reader: the records the writer gets in real use.
Primitive readModel(const ModelCase& shape) {
    // A fixed start value makes every run build the same model, so a failure can be repeated.
    std::uint32_t state = 7;
    // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits. Each
    // call advances the shared state, so adding or moving a draw changes all values after it.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    // Takes the upper 24 bits and divides by 2 to the 24th, giving values from 0 up to but not
    // including 1. 24 bits fit a float exactly: a state of 0x80000000 gives 0.5.
    auto unit = [&] { return static_cast<float>(next() >> 8) / 16777216.0f; };
    bool isNew = shape.format.starts_with("set3/");
    std::vector<test::StoredVertex> vertices(shape.vertices);
    for (test::StoredVertex& v : vertices) {
        v.position = {unit() * 4 - 2, unit() * 4 - 2, unit() * 4 - 2};
        std::uint32_t r = next();
        // One random number supplies all three components: 8 bits each for the set3 formats, and
        // 11, 11 and 10 bits for the others, where shifting by 22 leaves the last ten.
        v.normal = isNew ? test::packNormalNew(r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF)
                         : test::packNormalOld(r & 0x7FF, (r >> 11) & 0x7FF, r >> 22);
        v.uv = {unit(), unit()};
        v.bones = {3, 7, 14};
        v.weights = {100, 50};
        // Tangent and binormal are raw random bits, not packed from a direction, so a tangent may
        // decode to almost no length. The read-back test allows for that.
        v.tangent = next();
        v.binormal = next();
    }
    std::vector<std::uint32_t> indices;
    // The test on the vertex count keeps the modulo below from dividing by zero for the empty
    // model.
    for (std::size_t t = 0; t < shape.triangles && shape.vertices > 0; ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            // Corners are 7 apart and wrap around, so they stay inside the group. With 30
            // vertices, triangle 19 gets 19, 26 and 3.
            indices.push_back(static_cast<std::uint32_t>((t + k * 7) % shape.vertices));
        }
    }
    // A single group spans everything: it starts at index 0 with all the triangles and at vertex 0
    // with all the vertices.
    std::vector<test::StoredGroup> table{
        {0, static_cast<std::uint32_t>(shape.triangles), 0, static_cast<std::uint32_t>(shape.vertices)}};
    test::VisualSet set{{"Scene Root"}, "m.vertices", "m.indices", std::nullopt, {{0, shape.material, std::nullopt}}};
    // The section names must equal those given in the set above, since that is how the visual
    // refers to its data. Above 65535 vertices a 16-bit index no longer reaches them all, hence
    // the 32-bit list.
    std::vector<test::SectionBytes> sections{
        {"m.vertices", test::vertexSection(shape.format, vertices)},
        {"m.indices", test::indexSection(shape.vertices > 0xFFFF ? "list32" : "list", indices, table)}};
    if (shape.stream == Stream::Colour) {
        std::vector<std::array<std::uint8_t, 4>> colours(shape.vertices);
        for (std::size_t i = 0; i < shape.vertices; ++i) {
            // The channels hold different values at most vertices, so an exchange of two of them
            // shows. The first is the vertex number cut to 8 bits and starts again at 0 for vertex
            // 256.
            colours[i] = {static_cast<std::uint8_t>(i), 10, 200, 255};
        }
        sections.push_back({"m.stream", test::colourStream(colours)});
        set.stream = "m.stream";
    } else if (shape.stream == Stream::Uv2) {
        std::vector<std::array<float, 2>> uvs(shape.vertices);
        for (std::size_t i = 0; i < shape.vertices; ++i) {
            // These are drawn after all the vertices, so the vertices stay the same whichever
            // stream a case asks for.
            uvs[i] = {unit(), unit()};
        }
        sections.push_back({"m.stream", test::uv2Stream(uvs)});
        set.stream = "m.stream";
    }
    // Built only now because the branches above may still have put the stream's name into the set.
    Element tree = test::visualTree({set});
    MemoryStream primitives(toBytes(test::primitivesFile(sections)), "m.primitives");
    MemoryStream visual(toBytes(test::packXml(tree)), "m.visual");
    return ModelReader().read(primitives, visual);
}

// The normal has length 2 so that the writer must normalise it. The second texture coordinate is 1
// - y because the writer turns it round again: a corner at y = 1 has 0 here and 1 in the file.
Vertex plainVertex(double x, double y, double z) {
    Vertex v;
    v.position = {x, y, z};
    v.normal = {0.0, 2.0, 0.0};
    v.uv = {x, 1 - y};
    return v;
}

// One group of a quad (two triangles) per entry of materials.
Primitive quads(const std::vector<Material>& materials) {
    Primitive primitive;
    // All groups go into this one render set, which gives them the names set_0_group_0,
    // set_0_group_1 and so on that the tests expect.
    primitive.renderSets.emplace_back();
    for (const Material& material : materials) {
        PrimitiveGroup group;
        group.material = material;
        group.vertices = {plainVertex(0, 0, 0), plainVertex(1, 0, 0), plainVertex(0, 1, 0), plainVertex(1, 1, 0)};
        // The two triangles share the edge between corners 1 and 2 and run the same way round, so
        // both face the same side.
        group.indices = {0, 1, 2, 2, 1, 3};
        primitive.renderSets[0].groups.push_back(group);
    }
    return primitive;
}

GltfOptions binaryOptions() {
    GltfOptions o;
    o.binary = true;
    return o;
}

// fullMaterial names the same three paths with a .tga ending. Apart from the ending they must stay
// equal, because the validator test puts these files in place for that material.
std::vector<std::string> allMaps() {
    return {"maps/a.dds", "maps/a_spec.dds", "maps/a_norm.dds"};
}

test::VisualMaterial fullMaterial() {
    test::VisualMaterial m;
    m.identifier = "crate";
    m.diffuseMap = "maps/a.tga";
    m.specularMap = "maps/a_spec.tga";
    m.normalMap = "maps/a_norm.tga";
    return m;
}

// Every output of the test models, with their texture files in place, passes the validator: no error and no
// warning but those about DDS and the tangents of a normal-mapped format without them.
TEST(GltfWriter, ValidatorPassesEveryModel) {
    // Has no specular map, so the output is also tried with a normal map but without the specular
    // part.
    test::VisualMaterial diffuseNormal;
    diffuseNormal.diffuseMap = "maps/a.tga";
    diffuseNormal.normalMap = "maps/a_norm.tga";
    test::VisualMaterial twoSidedMasked = fullMaterial();
    twoSidedMasked.doubleSided = "true";
    twoSidedMasked.alphaReference = "128";
    test::VisualMaterial opaque;
    opaque.identifier = "plain";
    opaque.alphaReference = "0";
    struct Case {
        const char* what;
        ModelCase shape;
        bool png;
    };
    const Case cases[] = {
        {"xyznuv, diffuse and normal maps", {"xyznuv", 30, 20, Stream::None, diffuseNormal}, true},
        {"xyznuvtb, colour, all maps", {"xyznuvtb", 30, 20, Stream::Colour, fullMaterial()}, true},
        {"xyznuviiiwwtb, uv2, all maps", {"xyznuviiiwwtb", 30, 20, Stream::Uv2, fullMaterial()}, true},
        {"set3/xyznuvpc, colour, no PNG beside the DDS: the PNG made from it",
         {"set3/xyznuvpc", 30, 20, Stream::Colour, diffuseNormal},
         false},
        {"set3/xyznuvtbpc, uv2, double-sided, masked", {"set3/xyznuvtbpc", 30, 20, Stream::Uv2, twoSidedMasked}, true},
        {"set3/xyznuviiiwwtbpc, colour, opaque", {"set3/xyznuviiiwwtbpc", 30, 20, Stream::Colour, opaque}, true},
        {"70,000 vertices: 32-bit indices", {"xyznuvtb", 70000, 40000, Stream::None, fullMaterial()}, true},
        {"empty model", {"xyznuv", 0, 0, Stream::None, fullMaterial()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Primitive model = readModel(c.shape);
        test::TempDir dir;
        placeTextures(dir.path(), allMaps(), c.png);
        // Each model is written in up to four ways: text or binary, with textures referenced or
        // embedded.
        for (bool binary : {false, true}) {
            for (bool embed : {false, true}) {
                if (!c.png && !embed) {
                    continue;  // the PNG source would name a file that is not there
                }
                GltfOptions options;
                options.binary = binary;
                options.embedTextures = embed;
                // The name tells the variants apart, so four outputs, and the separate buffers of
                // the two text ones, share the folder without replacing one another.
                fs::path file = dir / (std::string("m") + (embed ? "_embedded" : "") + (binary ? ".glb" : ".gltf"));
                writeGltf(model, file, options);
                VARN_EXPECT_VALID(file);
            }
        }
    }
}

// The check itself: a file with a wrong bound is reported, so a clean report means something.
TEST(GltfWriter, ValidatorCheckReportsAWrongBound) {
    test::TempDir dir;
    writeGltf(quads({Material{}}), dir / "m.gltf");
    json doc = json::parse(test::readFileText(dir / "m.gltf"));
    // Nothing in a quad reaches 7: its coordinates stop at 1 and its indices at 3. The stated
    // bound therefore contradicts the data.
    doc["accessors"][0]["max"][0] = 7.0;
    // Only the JSON is replaced. The buffer file beside it stays as written, which leaves the
    // bound as the one thing wrong.
    test::writeFile(dir / "m.gltf", doc.dump());
    test::Validation validation = test::validate(dir / "m.gltf");
    if (!validation.available) {
        GTEST_SKIP() << "node or the glTF validator is not installed";
    }
    // Exactly one problem is expected, and the check has to stop the test on failure because the
    // next line reads the first entry.
    ASSERT_EQ(validation.problems.size(), 1u);
    EXPECT_NE(validation.problems[0].find("ACCESSOR_MAX_MISMATCH"), std::string::npos) << validation.problems[0];
}

// The GLB read back gives the records in glTF's axes ((x, y, z) as (-x, z, y)): counts, positions, the stored v,
// unit normals along the records', tangents (skinned ones with the normal's negation) with a handedness, colours as RGBA, second uvs, bone indices and weights, and the group's triangles.
TEST(GltfWriter, GlbReadsBackAsTheRecords) {
    const ModelCase cases[] = {
        {"xyznuvtb", 40, 30, Stream::Colour, fullMaterial()},
        {"set3/xyznuviiiwwtbpc", 40, 30, Stream::Uv2, fullMaterial()},
        {"xyznuviiiwwtb", 40, 30, Stream::None, {}},
        {"set3/xyznuvpc", 70000, 30, Stream::None, {}},
    };
    for (const ModelCase& shape : cases) {
        SCOPED_TRACE(shape.format);
        Primitive model = readModel(shape);
        const PrimitiveGroup& group = model.renderSets.at(0).groups.at(0);
        test::TempDir dir;
        writeGltf(model, dir / "m.glb", binaryOptions());
        Gltf gltf = readGlb(dir / "m.glb");
        ASSERT_EQ(gltf.doc["meshes"].size(), 1u);
        EXPECT_EQ(gltf.doc["meshes"][0]["name"], "set_0");
        EXPECT_EQ(gltf.doc["nodes"][0]["name"], "m");
        const json& attributes = gltf.doc["meshes"][0]["primitives"][0]["attributes"];
        const Vertex& first = group.vertices.front();
        EXPECT_EQ(attributes.contains("TANGENT"), first.tangent.has_value());
        EXPECT_EQ(attributes.contains("COLOR_0"), first.colour.has_value());
        EXPECT_EQ(attributes.contains("TEXCOORD_1"), first.uv2.has_value());
        EXPECT_EQ(attributes.contains("_JOINTS_0"), first.index.has_value());

        std::vector<double> positions = gltf.attribute(0, "POSITION");
        std::vector<double> normals = gltf.attribute(0, "NORMAL");
        std::vector<double> uvs = gltf.attribute(0, "TEXCOORD_0");
        ASSERT_EQ(positions.size(), group.vertices.size() * 3);
        std::array<double, 3> min{1e9, 1e9, 1e9};
        std::array<double, 3> max{-1e9, -1e9, -1e9};
        for (std::size_t i = 0; i < group.vertices.size(); ++i) {
            const Vertex& v = group.vertices[i];
            const std::array<double, 3> position = varn::axes::RECORD_TO_GLTF(*v.position);
            const std::array<double, 3> normal = varn::axes::RECORD_TO_GLTF(*v.normal);
            double length = 0;
            double along = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                ASSERT_EQ(positions[i * 3 + k], static_cast<float>(position[k]));
                min[k] = std::min(min[k], positions[i * 3 + k]);
                max[k] = std::max(max[k], positions[i * 3 + k]);
                length += normals[i * 3 + k] * normals[i * 3 + k];
                along += normals[i * 3 + k] * normal[k];
            }
            ASSERT_NEAR(length, 1.0, 1e-6);
            double recordLength = std::sqrt((*v.normal)[0] * (*v.normal)[0] + (*v.normal)[1] * (*v.normal)[1] +
                                            (*v.normal)[2] * (*v.normal)[2]);
            if (recordLength > 1e-6) {
                ASSERT_NEAR(along, recordLength, 1e-5);
            }
            ASSERT_EQ(uvs[i * 2], static_cast<float>((*v.uv)[0]));
            ASSERT_EQ(uvs[i * 2 + 1], static_cast<float>(1.0 - (*v.uv)[1]));
        }
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(gltf.doc["accessors"][attributes["POSITION"].get<std::size_t>()]["min"][k].get<double>(), min[k]);
            EXPECT_EQ(gltf.doc["accessors"][attributes["POSITION"].get<std::size_t>()]["max"][k].get<double>(), max[k]);
        }
        if (first.tangent) {
            std::vector<double> tangents = gltf.attribute(0, "TANGENT");
            bool isNew = shape.format.starts_with("set3/");
            bool skinned = first.index.has_value();
            for (std::size_t i = 0; i < group.vertices.size(); ++i) {
                std::array<double, 3> t =
                    varn::axes::RECORD_TO_GLTF(varn::unpackDirection(*group.vertices[i].tangent, isNew, skinned));
                double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                ASSERT_TRUE(tangents[i * 4 + 3] == 1.0 || tangents[i * 4 + 3] == -1.0);
                if (tl > 1e-6) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        ASSERT_NEAR(tangents[i * 4 + k], t[k] / tl, 1e-6);
                    }
                }
            }
        }
        if (first.colour) {
            std::vector<double> colours = gltf.attribute(0, "COLOR_0");
            const auto& c = *group.vertices[5].colour;
            EXPECT_EQ(colours[5 * 4 + 0], c[2]);
            EXPECT_EQ(colours[5 * 4 + 1], c[1]);
            EXPECT_EQ(colours[5 * 4 + 2], c[0]);
            EXPECT_EQ(colours[5 * 4 + 3], c[3]);
        }
        if (first.uv2) {
            std::vector<double> uv2 = gltf.attribute(0, "TEXCOORD_1");
            EXPECT_EQ(uv2[6], static_cast<float>((*group.vertices[3].uv2)[0]));
            EXPECT_EQ(uv2[7], static_cast<float>((*group.vertices[3].uv2)[1]));
        }
        if (first.index) {
            std::vector<double> joints = gltf.attribute(0, "_JOINTS_0");
            std::vector<double> weights = gltf.attribute(0, "_WEIGHTS_0");
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(joints[k], (*first.index)[k]);
                EXPECT_EQ(weights[k], static_cast<float>((*first.weight)[k]));
            }
        }
        std::size_t indexAccessor = gltf.doc["meshes"][0]["primitives"][0]["indices"].get<std::size_t>();
        EXPECT_EQ(gltf.doc["accessors"][indexAccessor]["componentType"], group.vertices.size() > 0xFFFF ? 5125 : 5123);
        std::vector<double> indices = gltf.values(indexAccessor);
        ASSERT_EQ(indices.size(), group.indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i) {
            ASSERT_EQ(indices[i], group.indices[i]);
        }

        // The same model as ".gltf" + ".bin": the same buffer, and JSON that differs only by the buffer's uri.
        GltfModelWriter writer{GltfOptions{}};
        WrittenFiles files = writer.write(model, (dir / "m.gltf").string());
        EXPECT_EQ(files.second, (dir / "m.bin").string());
        EXPECT_EQ(test::readFileText(dir / "m.bin"), gltf.buffer);
        json text = json::parse(test::readFileText(dir / "m.gltf"));
        EXPECT_EQ(text["buffers"][0]["uri"], "m.bin");
        text["buffers"][0].erase("uri");
        EXPECT_EQ(text, gltf.doc);
    }
}

TEST(GltfWriter, AssimpImportsTheGlb) {
    if (!test::linuxTool("/usr/bin/assimp")) {
        GTEST_SKIP() << "assimp is not installed";
    }
    Material second;
    second.identifier = "second";
    second.doubleSided = 1;
    Primitive model = quads({Material{}, second});
    for (Vertex& v : model.renderSets[0].groups[1].vertices) {
        (*v.position)[2] = 5;
    }
    test::TempDir dir;
    writeGltf(model, dir / "m.glb", binaryOptions());
    test::ProcessResult r = test::runProcess({"/usr/bin/assimp", "info", (dir / "m.glb").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto count = [&](const std::string& label) {
        std::size_t at = r.out.find(label);
        return at == std::string::npos ? -1 : std::stol(r.out.substr(at + label.size()));
    };
    EXPECT_EQ(count("Meshes:"), 2) << r.out;
    EXPECT_EQ(count("Faces:"), 4) << r.out;
    EXPECT_EQ(count("Materials:"), 2) << r.out;
}

// Material fields as glTF material properties, texture paths through the texture mapping.
TEST(GltfWriter, MaterialsCarryMapsSidesAndAlpha) {
    test::TempDir dir;
    placeTextures(dir / "tex", {"maps/a.dds", "maps/b_norm.dds"}, true);
    Material a;
    a.identifier = "crate";
    a.diffuseMap = "maps/a.dds";
    a.specularMap = "maps/a_spec.dds";  // no PNG beside it
    a.doubleSided = 1;
    a.alphaReference = 128;
    Material b;
    b.normalMap = "maps/b_norm.dds";
    b.diffuseMap = "maps/a.dds";  // the same texture again
    b.alphaReference = 256;
    Material c;
    c.diffuseMap = "maps/c d.png";
    c.alphaReference = 0;
    GltfOptions options;
    options.writer.textures.base = "tex/";
    options.writer.textures.folder = dir / "tex";
    json doc = json::parse(gltfContent(quads({a, b, c}), dir / "m.gltf", options).json);

    EXPECT_EQ(doc["extensionsUsed"], json({"KHR_materials_specular", "MSFT_texture_dds"}));
    const json& m = doc["materials"];
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0]["name"], "crate");
    EXPECT_EQ(m[1]["name"], "set_0_group_1");
    EXPECT_EQ(m[0]["doubleSided"], true);
    EXPECT_FALSE(m[1].contains("doubleSided"));
    EXPECT_EQ(m[0]["alphaMode"], "MASK");
    EXPECT_EQ(m[0]["alphaCutoff"].get<double>(), 128.0 / 255.0);
    EXPECT_FALSE(m[1].contains("alphaMode"));
    EXPECT_FALSE(m[2].contains("alphaMode"));
    for (const json& material : m) {
        EXPECT_EQ(material["pbrMetallicRoughness"]["metallicFactor"], 0);
        EXPECT_EQ(material["pbrMetallicRoughness"]["roughnessFactor"], 1);
    }
    const json& textures = doc["textures"];
    const json& images = doc["images"];
    auto imageOf = [&](const json& info) { return textures[info["index"].get<std::size_t>()]; };
    // A DDS with its PNG beside it: the PNG is the source, the DDS comes through the extension.
    json diffuse = imageOf(m[0]["pbrMetallicRoughness"]["baseColorTexture"]);
    EXPECT_EQ(images[diffuse["source"].get<std::size_t>()], json({{"uri", "tex/maps/a.png"}}));
    EXPECT_EQ(images[diffuse["extensions"]["MSFT_texture_dds"]["source"].get<std::size_t>()],
              json({{"uri", "tex/maps/a.dds"}}));
    EXPECT_EQ(m[1]["pbrMetallicRoughness"]["baseColorTexture"], m[0]["pbrMetallicRoughness"]["baseColorTexture"]);
    // Without a PNG the source still names one, for viewers without DDS; a PNG path is an ordinary image, its
    // blank percent-encoded.
    json specular = imageOf(m[0]["extensions"]["KHR_materials_specular"]["specularColorTexture"]);
    EXPECT_EQ(images[specular["source"].get<std::size_t>()], json({{"uri", "tex/maps/a_spec.png"}}));
    EXPECT_EQ(images[specular["extensions"]["MSFT_texture_dds"]["source"].get<std::size_t>()]["uri"],
              "tex/maps/a_spec.dds");
    EXPECT_TRUE(imageOf(m[1]["normalTexture"]).contains("source"));
    json png = imageOf(m[2]["pbrMetallicRoughness"]["baseColorTexture"]);
    EXPECT_EQ(images[png["source"].get<std::size_t>()], json({{"uri", "tex/maps/c%20d.png"}}));
    for (const json& image : images) {
        EXPECT_FALSE(image.contains("mimeType")) << image;
    }

    // Embedded: the PNG goes into the buffer as a view of its own; the DDS stays a reference.
    options.embedTextures = true;
    options.binary = true;
    GltfModelWriter::Content embedded = gltfContent(quads({a}), dir / "m.glb", options);
    doc = json::parse(embedded.json);
    json texture = doc["textures"][0];
    json image = doc["images"][texture["source"].get<std::size_t>()];
    EXPECT_EQ(image["mimeType"], "image/png");
    const json& view = doc["bufferViews"][image["bufferView"].get<std::size_t>()];
    EXPECT_EQ(embedded.buffer.substr(view["byteOffset"].get<std::size_t>(), view["byteLength"].get<std::size_t>()),
              pngFile());

    // material off: no materials or textures; uv off: no texture coordinates and so no texture references.
    GltfOptions off;
    off.writer.material = false;
    doc = json::parse(gltfContent(quads({a}), dir / "m.gltf", off).json);
    EXPECT_FALSE(doc.contains("materials"));
    EXPECT_FALSE(doc["meshes"][0]["primitives"][0].contains("material"));
    GltfOptions noUv;
    noUv.writer.uv = false;
    doc = json::parse(gltfContent(quads({a}), dir / "m.gltf", noUv).json);
    EXPECT_FALSE(doc.contains("textures"));
    EXPECT_FALSE(doc["meshes"][0]["primitives"][0]["attributes"].contains("TEXCOORD_0"));
    EXPECT_EQ(doc["materials"][0]["alphaMode"], "MASK");
}

// Bad records end in an Error that names the group, before any file is written.
TEST(GltfWriter, BadRecordsFailBeforeAnyFile) {
    // spoil is a plain function pointer, so the lambdas in the table must not capture anything.
    // Each one damages a single field of the group it is given.
    struct Case {
        const char* what;
        void (*spoil)(PrimitiveGroup&);
        const char* message;
    };
    const Case cases[] = {
        {"vertex without normal", [](PrimitiveGroup& g) { g.vertices[2].normal.reset(); },
         "set_0_group_1: vertex 2 has no normal"},
        {"vertex without position", [](PrimitiveGroup& g) { g.vertices[0].position.reset(); },
         "set_0_group_1: vertex 0 has no position"},
        {"index past the group", [](PrimitiveGroup& g) { g.indices[4] = 4; },
         "set_0_group_1: index 4 (4) is outside the group's 4 vertices"},
        {"negative index", [](PrimitiveGroup& g) { g.indices[0] = -1; },
         "set_0_group_1: index 0 (-1) is outside the group's 4 vertices"},
        {"control character in a texture path", [](PrimitiveGroup& g) { g.material.normalMap = "maps/a\x01.dds"; },
         "set_0_group_1: the normalMap texture path holds a control character"},
        {"position not finite",
         [](PrimitiveGroup& g) {
             g.vertices[1].position = {0.0, NAN, 0.0};
         },
         "set_0_group_1: vertex 1 has a position that is not a finite float"},
        {"position beyond a float",
         [](PrimitiveGroup& g) {
             // 1e300 is finite as a double but far above the largest float, about 3.4e38, so it
             // would become infinite when narrowed.
             g.vertices[1].position = {1e300, 0.0, 0.0};
         },
         "set_0_group_1: vertex 1 has a position that is not a finite float"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Primitive model = quads({Material{}, Material{}});
        // The second group is the damaged one, so the message has to name the group at fault and
        // not simply the first.
        c.spoil(model.renderSets[0].groups[1]);
        test::TempDir dir;
        for (bool binary : {false, true}) {
            GltfOptions options;
            options.binary = binary;
            try {
                writeGltf(model, dir / "m.out", options);
                // Reached only when the writer throws nothing, which would otherwise let the case
                // pass unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), c.message);
                EXPECT_EQ(e.file(), (dir / "m.out").string());
            }
            // The folder must still be empty: no output, no separate buffer and no half-written
            // file may be left behind.
            EXPECT_TRUE(fs::is_empty(dir.path()));
        }
    }
}

// cleanFaces drops triangles that repeat a vertex or point outside the group; groups without a whole triangle or
// without vertices become nodes without a mesh.
TEST(GltfWriter, CleanFacesAndEmptyGroups) {
    Primitive model = quads({Material{}, Material{}, Material{}});
    model.renderSets[0].groups[0].indices = {0, 1, 2, 0, 0, 1, 0, 1, 9, 3, 2, -1, 2, 1, 3};
    model.renderSets[0].groups[1].indices = {0, 1};
    model.renderSets[0].groups[2].vertices.clear();
    model.renderSets[0].groups[2].indices.clear();
    GltfOptions options;
    options.writer.cleanFaces = true;
    options.binary = true;
    test::TempDir dir;
    writeGltf(model, dir / "m.glb", options);
    Gltf gltf = readGlb(dir / "m.glb");
    ASSERT_EQ(gltf.doc["meshes"].size(), 1u);
    EXPECT_EQ(gltf.values(gltf.doc["meshes"][0]["primitives"][0]["indices"].get<std::size_t>()),
              (std::vector<double>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(gltf.doc["materials"].size(), 1u);
    // Groups left without a triangle are no primitive; the one left is group 0.
    const json& nodes = gltf.doc["nodes"];
    EXPECT_EQ(nodes[0]["children"], json({1}));
    EXPECT_EQ(nodes[1]["name"], "set_0");
    ASSERT_EQ(gltf.doc["meshes"][0]["primitives"].size(), 1u);
    EXPECT_EQ(gltf.doc["meshes"][0]["primitives"][0]["extras"]["varn"]["group"], 0);
    VARN_EXPECT_VALID(dir / "m.glb");
}

// Scene nodes keep their names and carry their transforms in glTF's axes: the stored ones with the first mirrored.
TEST(GltfWriter, SceneNodesInGltfAxes) {
    Primitive model = quads({Material{}});
    SceneNode root;
    root.transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    SceneNode gun;
    // A quarter turn about the stored third axis, moved to (5, 6, 7).
    gun.transform = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7};
    SceneNode skewed;
    skewed.transform = {1, 0, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0};
    gun.children.set("HP_muzzle", skewed);
    root.children.set("HP_gun", gun);
    model.nodes.set("Scene Root", root);
    test::TempDir dir;
    writeGltf(model, dir / "tank.gltf");
    json doc = json::parse(test::readFileText(dir / "tank.gltf"));
    const json& nodes = doc["nodes"];
    EXPECT_EQ(doc["scenes"][0]["nodes"], json({0}));
    EXPECT_EQ(nodes[0]["name"], "tank");
    EXPECT_EQ(nodes[0]["children"], json({1, 4}));
    EXPECT_EQ(nodes[4]["name"], "set_0");  // a render set bound to no node hangs from the model's node
    EXPECT_EQ(nodes[4]["mesh"], 0);
    EXPECT_EQ(nodes[1]["name"], "Scene Root");
    EXPECT_FALSE(nodes[1].contains("rotation") || nodes[1].contains("translation") || nodes[1].contains("scale"));
    EXPECT_EQ(nodes[1]["children"], json({2}));
    EXPECT_EQ(nodes[2]["name"], "HP_gun");
    // The stored first axis goes to the stored second: with the first mirrored, glTF's -x goes to +y, a quarter
    // turn about glTF's third axis (the front) the other way.
    EXPECT_EQ(nodes[2]["translation"], json({-5, 6, 7}));
    ASSERT_EQ(nodes[2]["rotation"].size(), 4u);
    EXPECT_NEAR(nodes[2]["rotation"][0].get<double>(), 0.0, 1e-15);
    EXPECT_NEAR(nodes[2]["rotation"][1].get<double>(), 0.0, 1e-15);
    EXPECT_NEAR(nodes[2]["rotation"][2].get<double>(), -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(nodes[2]["rotation"][3].get<double>(), std::sqrt(0.5), 1e-15);
    EXPECT_FALSE(nodes[2].contains("scale"));
    EXPECT_EQ(nodes[3]["name"], "HP_muzzle");
    // A skew has no glTF form: the axes are made perpendicular, keeping their lengths.
    EXPECT_EQ(nodes[3]["scale"][0], 1.0);
    EXPECT_NEAR(nodes[3]["scale"][1].get<double>(), std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(nodes[3]["scale"][2].get<double>(), 2.0, 1e-12);
    VARN_EXPECT_VALID(dir / "tank.gltf");
}

// Whatever numbers a node's transform holds, the output is valid glTF that three.js places: the nearest rotation
// and scale, or the identity with a warning when there is none.
TEST(GltfWriter, EveryTransformIsValid) {
    struct Case {
        const char* what;
        std::vector<double> transform;
        bool warned;
    };
    const Case cases[] = {
        {"mirror", {-1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}, false},
        {"rotation at a large scale", {6e4, 8e4, 0, -8e4, 6e4, 0, 0, 0, 1e5, 0, 0, 0}, false},
        {"skew", {1, 0, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0}, false},
        {"parallel axes", {1, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0}, false},
        {"1e200", {1e200, 0, 0, 0, 1e200, 0, 0, 0, 1e200, 0, 0, 0}, true},
        {"a translation of 1e39", {1, 0, 0, 0, 1, 0, 0, 0, 1, 1e39, 0, 0}, true},
        {"a flat axis", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, true},
        {"not finite", {1, 0, 0, 0, 1, 0, 0, 0, std::nan(""), 0, 0, 0}, true},
        {"five numbers", {1, 0, 0, 0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Primitive model = quads({Material{}});
        SceneNode node;
        node.transform = c.transform;
        model.nodes.set("node", node);
        CapturedDiagnostics said;
        GltfOptions options;
        options.diagnostics = &said;
        test::TempDir dir;
        writeGltf(model, dir / "m.gltf", options);
        EXPECT_EQ(said.warnings().size(), c.warned ? 1u : 0u);
        json doc = json::parse(test::readFileText(dir / "m.gltf"));
        EXPECT_EQ(doc["nodes"][1].contains("scale") || doc["nodes"][1].contains("translation"), !c.warned);
        VARN_EXPECT_VALID(dir / "m.gltf");
    }
}

// A DDS without its PNG: embedded, the PNG is made from it; a texture the caller says is missing is left out.
TEST(GltfWriter, EveryTextureHasAPngSource) {
    test::TempDir dir;
    placeTextures(dir.path(), {"maps/a.dds"}, false);
    Material a;
    a.diffuseMap = "maps/a.dds";
    Material gone;
    gone.diffuseMap = "maps/gone.dds";
    GltfOptions options;
    options.binary = true;
    options.embedTextures = true;
    writeGltf(quads({a, gone}), dir / "m.glb", options);
    Gltf glb = readGlb(dir / "m.glb");
    // a: its DDS beside the output and its PNG made and embedded; gone: the PNG reference only.
    ASSERT_EQ(glb.doc["images"].size(), 3u) << glb.doc["images"];
    json source = glb.doc["images"][glb.doc["textures"][0]["source"].get<std::size_t>()];
    EXPECT_EQ(source["mimeType"], "image/png");
    const json& view = glb.doc["bufferViews"][source["bufferView"].get<std::size_t>()];
    EXPECT_EQ(glb.buffer.substr(view["byteOffset"].get<std::size_t>(), 4), "\x89PNG");

    options.writer.textures.file = [&](const std::string& texture) -> std::optional<fs::path> {
        return texture == "maps/a.dds" ? std::optional(dir / texture) : std::nullopt;
    };
    writeGltf(quads({a, gone}), dir / "m.glb", options);
    glb = readGlb(dir / "m.glb");
    EXPECT_EQ(glb.doc["textures"].size(), 1u);
    EXPECT_FALSE(glb.doc["materials"][1]["pbrMetallicRoughness"].contains("baseColorTexture"));
    VARN_EXPECT_VALID(dir / "m.glb");
}

// A mirroring scale flips positions and normals and reverses every triangle so its front stays outside.
TEST(GltfWriter, MirroringScaleKeepsFrontFaces) {
    GltfOptions options;
    options.writer.scale = std::array<double, 3>{2.0, 1.0, -1.0};
    options.binary = true;
    test::TempDir dir;
    Primitive model = quads({Material{}});
    model.renderSets[0].groups[0].vertices[1].position = {1, 0, 3};
    model.renderSets[0].groups[0].vertices[1].normal = {0, 0, 1};
    writeGltf(model, dir / "m.glb", options);
    Gltf gltf = readGlb(dir / "m.glb");
    std::vector<double> p = gltf.attribute(0, "POSITION");
    // Scaled in the records' axes to (2, 0, -3) and (0, 0, -1), then in glTF's.
    EXPECT_EQ(std::vector<double>(p.begin() + 3, p.begin() + 6), (std::vector<double>{-2, -3, 0}));
    std::vector<double> n = gltf.attribute(0, "NORMAL");
    EXPECT_EQ(std::vector<double>(n.begin() + 3, n.begin() + 6), (std::vector<double>{0, -1, 0}));
    EXPECT_EQ(gltf.values(gltf.doc["meshes"][0]["primitives"][0]["indices"].get<std::size_t>()),
              (std::vector<double>{0, 2, 1, 2, 3, 1}));
}

// The same model gives the same bytes, and a second write replaces the first whole.
TEST(GltfWriter, SameBytesEveryRun) {
    Primitive model = readModel({"set3/xyznuvtbpc", 50, 40, Stream::Colour, fullMaterial()});
    test::TempDir dir;
    writeGltf(model, dir / "a.glb", binaryOptions());
    std::string first = test::readFileText(dir / "a.glb");
    writeGltf(quads({Material{}}), dir / "a.glb", binaryOptions());
    EXPECT_EQ(readGlb(dir / "a.glb").doc["meshes"].size(), 1u);
    writeGltf(model, dir / "a.glb", binaryOptions());
    EXPECT_EQ(test::readFileText(dir / "a.glb"), first);
    EXPECT_EQ(glbBytes(model, dir / "a.glb"), first);  // in memory too, binary whatever the options say
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

#ifdef VARN_TOOL_EXE

TEST(ConvertVerb, GltfAndGlbFormats) {
    test::TempDir dir;
    test::ModelFiles model = test::sampleModel("xyznuvtb", 40, 30, 2, true, true);
    test::writeFile(dir / "m.primitives", model.primitives);
    test::writeFile(dir / "m.visual", model.visual);
    placeTextures(dir.path(), {"maps/sample_0.dds", "maps/sample_1.dds", "maps/sample_normal.dds"}, true);
    for (const char* format : {"glb", "gltf"}) {
        SCOPED_TRACE(format);
        test::ProcessResult r = test::runProcess(
            {VARN_TOOL_EXE, "convert", "--format", format, "-o", "out", "--embed-textures", "m.primitives"},
            std::nullopt, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "1 converted, 0 failed\n");
        fs::path file = dir / "out" / (std::string("m.") + format);
        EXPECT_FALSE(fs::exists(dir / "out/m.mtl"));
        EXPECT_EQ(fs::exists(dir / "out/m.bin"), std::string(format) == "gltf");
        VARN_EXPECT_VALID(file);
    }
    Gltf glb = readGlb(dir / "out/m.glb");
    EXPECT_EQ(glb.doc["meshes"].size(), 1u);  // the render set's two groups are its two primitives
    EXPECT_EQ(glb.doc["meshes"][0]["primitives"].size(), 2u);
    EXPECT_EQ(glb.doc["images"][glb.doc["textures"][0]["source"].get<std::size_t>()]["mimeType"], "image/png");
}

// Texture paths from a model are data: --embed-textures reads only below the input's folder, in any letter
// case, and only files that decode as the PNG they claim to be.
TEST(ConvertVerb, EmbedsOnlyRealPngsFoundBelowTheInput) {
    test::TempDir dir;
    test::ModelFiles model = test::sampleModel("xyznuv", 20, 10, 5, false);
    std::string secret = pngFile() + "secret";
    test::writeFile(dir / "secret.png", secret);
    const std::pair<std::string, std::string> textures[] = {
        {"maps/sample_0.tga", "MAPS/Sample_0.png"}, {"maps/sample_1.tga", (dir / "secret.png").string()},
        {"maps/sample_2.tga", "../secret.png"},     {"maps/sample_3.tga", "..\\secret.png"},
        {"maps/sample_4.tga", "maps/fake.png"},
    };
    for (const auto& [from, to] : textures) {
        model.visual.replace(model.visual.find(from), from.size(), to);
    }
    fs::create_directories(dir / "model/maps");
    test::writeFile(dir / "model/maps/sample_0.png", pngFile());
    test::writeFile(dir / "model/maps/fake.png", "\x89PNG\r\n\x1a\n not a picture");
    test::writeFile(dir / "model/m.primitives", model.primitives);
    test::writeFile(dir / "model/m.visual", model.visual);
    test::ProcessResult r =
        test::runProcess({VARN_TOOL_EXE, "convert", "-o", "out/m.glb", "--embed-textures", "model/m.primitives"},
                         std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fake.png: not embedded, not a PNG image"), std::string::npos) << r.out;
    Gltf glb = readGlb(dir / "out/m.glb");
    EXPECT_EQ(glb.buffer.find("secret"), std::string::npos);
    EXPECT_EQ(glb.buffer.find("not a picture"), std::string::npos);
    std::size_t embedded = 0;
    for (const json& image : glb.doc["images"]) {
        embedded += image.contains("bufferView");
        EXPECT_FALSE(image.contains("uri") && image["uri"].get<std::string>().find("secret") != std::string::npos);
    }
    EXPECT_EQ(embedded, 1u) << glb.doc["images"];
    VARN_EXPECT_VALID(dir / "out/m.glb");
}

#endif
}  // namespace
}  // namespace varn
