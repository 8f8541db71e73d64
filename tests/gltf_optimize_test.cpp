// glTF written with optimize: valid for the validator, opened by three.js with its meshopt decoder, and holding
// the same triangles as the plain output (decoded here with meshoptimizer, positions on the quantization grid).
#include "tests/GltfCheck.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/model/ModelForms.hpp"

#include <gtest/gtest.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace varn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Gltf;
using test::readGlb;

// Both files are built in memory and parsed by the model reader, so the writer gets records
// exactly as the reader yields them, with nothing touching the disk.
Primitive readSample(std::string_view format, std::size_t vertices, std::size_t triangles, std::size_t groups,
                     bool stream) {
    test::ModelFiles files = test::sampleModel(format, vertices, triangles, groups, true, stream);
    MemoryStream primitives(toBytes(files.primitives), "m.primitives");
    MemoryStream visual(toBytes(files.visual), "m.visual");
    return ModelReader().read(primitives, visual);
}

// The bytes of a bufferView: compressed ones decoded with meshoptimizer.
std::string viewBytes(const Gltf& gltf, std::size_t index) {
    const json& view = gltf.doc["bufferViews"][index];
    // A view without an extension object is stored plainly: its bytes lie at byteOffset in the
    // buffer, and an absent byteOffset counts as 0, as glTF defines it.
    if (!view.contains("extensions")) {
        return gltf.buffer.substr(view.value("byteOffset", 0), view["byteLength"].get<std::size_t>());
    }
    // A compressed view carries two descriptions. The extension object says where the packed bytes
    // lie and how to decode them; the view's own fields describe the decoded result.
    const json& c = view["extensions"]["EXT_meshopt_compression"];
    std::size_t count = c["count"].get<std::size_t>();
    std::size_t stride = c["byteStride"].get<std::size_t>();
    // The decoders write exactly count times stride bytes, so the output must have that size
    // beforehand. For example, 300 vertices of stride 8 need 2400 bytes.
    std::string out(count * stride, '\0');
    const auto* source = reinterpret_cast<const unsigned char*>(gltf.buffer.data()) + c["byteOffset"].get<std::size_t>();
    std::size_t bytes = c["byteLength"].get<std::size_t>();
    // Index and vertex data use different codecs, chosen by the mode. Both decoders return 0 on
    // success and another value for bytes they can't decode.
    int status = c["mode"] == "TRIANGLES" ? meshopt_decodeIndexBuffer(out.data(), count, stride, source, bytes)
                                          : meshopt_decodeVertexBuffer(out.data(), count, stride, source, bytes);
    EXPECT_EQ(status, 0);
    // The view has to state the decoded length, not the packed one, because accessors are laid out
    // against the decoded bytes.
    EXPECT_EQ(view["byteLength"].get<std::size_t>(), out.size());
    return out;
}

using Triangle = std::array<std::array<std::int64_t, 3>, 3>;

// Each primitive's triangles, as grid points of the optimized file's dequantizing matrix for its mesh, each
// triangle turned to start at its least corner (the index codec may rotate triangles; it keeps their winding),
// sorted.
std::vector<std::vector<Triangle>> triangles(const Gltf& gltf, const std::vector<std::array<double, 16>>& grids) {
    std::vector<std::vector<Triangle>> out;
    for (std::size_t m = 0; m < gltf.doc["meshes"].size(); ++m) {
        for (const json& p : gltf.doc["meshes"][m]["primitives"]) {
            const json& positionAccessor = gltf.doc["accessors"][p["attributes"]["POSITION"].get<std::size_t>()];
            const json& indexAccessor = gltf.doc["accessors"][p["indices"].get<std::size_t>()];
            std::string positions = viewBytes(gltf, positionAccessor["bufferView"].get<std::size_t>());
            std::string indices = viewBytes(gltf, indexAccessor["bufferView"].get<std::size_t>());
            bool quantized = positionAccessor["componentType"] == 5123;
            bool wide = indexAccessor["componentType"] == 5125;
            const std::array<double, 16>& grid = grids[m];
            auto point = [&](std::size_t vertex) {
                std::array<std::int64_t, 3> q{};
                for (std::size_t k = 0; k < 3; ++k) {
                    if (quantized) {
                        std::uint16_t v;
                        std::memcpy(&v, positions.data() + 8 * vertex + 2 * k, 2);
                        q[k] = v;
                    } else {
                        float v;
                        std::memcpy(&v, positions.data() + 12 * vertex + 4 * k, 4);
                        q[k] = std::llround((v - grid[12 + k]) / grid[0]);
                    }
                }
                return q;
            };
            std::vector<Triangle> list;
            std::size_t count = indexAccessor["count"].get<std::size_t>();
            for (std::size_t i = 0; i < count; i += 3) {
                Triangle t;
                for (std::size_t k = 0; k < 3; ++k) {
                    std::uint32_t index = 0;
                    std::memcpy(&index, indices.data() + (i + k) * (wide ? 4 : 2), wide ? 4 : 2);
                    t[k] = point(index);
                }
                std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
                list.push_back(t);
            }
            std::sort(list.begin(), list.end());
            out.push_back(std::move(list));
        }
    }
    return out;
}

// The dequantizing matrix of each mesh, from the node that shows it.
std::vector<std::array<double, 16>> grids(const Gltf& gltf) {
    // Each entry starts as zeros and is filled by the node that shows the mesh. A mesh needs such
    // a node, since triangles divides by the matrix's first element.
    std::vector<std::array<double, 16>> out(gltf.doc["meshes"].size());
    for (const json& node : gltf.doc["nodes"]) {
        if (node.contains("mesh")) {
            out[node["mesh"].get<std::size_t>()] = node["matrix"].get<std::array<double, 16>>();
        }
    }
    return out;
}

struct Case {
    const char* what;
    std::string format;
    std::size_t vertices, triangles, groups;
    bool stream;
};

TEST(GltfOptimize, ValidSmallerSameTrianglesAndOpensInThree) {
    const Case cases[] = {
        {"tangents, colours, two groups", "xyznuvtb", 300, 400, 2, true},
        {"skinned", "set3/xyznuviiiwwtbpc", 200, 150, 1, false},
        {"plain", "xyznuv", 50, 40, 1, false},
        {"70,000 vertices: 32-bit indices", "xyznuvtb", 70000, 60000, 1, false},
    };
    std::string three = std::string(VARN_SOURCE_DIR) + "/tests/gltf/three.mjs";
    bool haveThree = test::linuxTool("/usr/bin/node") &&
                     fs::exists(std::string(VARN_SOURCE_DIR) + "/.tools/node_modules/three/package.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Primitive model = readSample(c.format, c.vertices, c.triangles, c.groups, c.stream);
        test::TempDir dir;
        GltfOptions options;
        options.binary = true;
        options.writer.material = false;  // no textures: three.js under node has no image decoder
        writeGltf(model, dir / "plain.glb", options);
        options.optimize = true;
        writeGltf(model, dir / "small.glb", options);
        std::string first = test::readFileText(dir / "small.glb");
        writeGltf(model, dir / "small.glb", options);
        EXPECT_EQ(test::readFileText(dir / "small.glb"), first);
        if (c.vertices >= 200) {  // below a few hundred vertices the extensions' JSON outweighs the savings
            EXPECT_LT(fs::file_size(dir / "small.glb"), fs::file_size(dir / "plain.glb") * 2 / 3);
        }

        Gltf plain = readGlb(dir / "plain.glb");
        Gltf small = readGlb(dir / "small.glb");
        for (const char* extension : {"KHR_mesh_quantization", "EXT_meshopt_compression"}) {
            EXPECT_NE(std::find(small.doc["extensionsRequired"].begin(), small.doc["extensionsRequired"].end(),
                                extension),
                      small.doc["extensionsRequired"].end());
        }
        std::vector<std::array<double, 16>> grid = grids(small);
        EXPECT_EQ(triangles(small, grid), triangles(plain, grid));

        options.binary = false;
        writeGltf(model, dir / "small.gltf", options);
        VARN_EXPECT_VALID(dir / "small.glb");
        VARN_EXPECT_VALID(dir / "small.gltf");

        if (!haveThree) {
            continue;
        }
        test::ProcessResult opened = test::runProcess({"/usr/bin/node", three, (dir / "small.glb").string()});
        ASSERT_EQ(opened.status, 0) << opened.err;
        test::ProcessResult reference = test::runProcess({"/usr/bin/node", three, (dir / "plain.glb").string()});
        ASSERT_EQ(reference.status, 0) << reference.err;
        json meshes = json::parse(opened.out);
        json expected = json::parse(reference.out);
        ASSERT_EQ(meshes.size(), expected.size());
        // three.js makes a mesh of every primitive: each takes the grid of its glTF mesh.
        std::vector<std::array<double, 16>> primitiveGrid;
        for (std::size_t m = 0; m < small.doc["meshes"].size(); ++m) {
            primitiveGrid.insert(primitiveGrid.end(), small.doc["meshes"][m]["primitives"].size(), grid[m]);
        }
        ASSERT_EQ(primitiveGrid.size(), meshes.size());
        for (std::size_t m = 0; m < meshes.size(); ++m) {
            EXPECT_EQ(meshes[m]["indices"], expected[m]["indices"]);
            EXPECT_LE(meshes[m]["vertices"].get<std::size_t>(), expected[m]["vertices"].get<std::size_t>());
            EXPECT_EQ(meshes[m]["attributes"], expected[m]["attributes"]);
            // Within the plain mesh's box, and on it when no vertex was left unused.
            double step = primitiveGrid[m][0];
            bool same = meshes[m]["vertices"] == expected[m]["vertices"];
            for (std::size_t k = 0; k < 3; ++k) {
                double low = meshes[m]["min"][k].get<double>();
                double high = meshes[m]["max"][k].get<double>();
                EXPECT_GE(low, expected[m]["min"][k].get<double>() - step);
                EXPECT_LE(high, expected[m]["max"][k].get<double>() + step);
                if (same) {
                    EXPECT_NEAR(low, expected[m]["min"][k].get<double>(), step);
                    EXPECT_NEAR(high, expected[m]["max"][k].get<double>(), step);
                }
            }
        }
    }
    if (!haveThree) {
        GTEST_SKIP() << "node or three.js is not installed";
    }
}

// Texture coordinates in [0, 1] become 12-bit fractions that every texture of their material scales back to the
// plain file's values (within half a step); a material whose coordinates tile past 1 keeps floats and no transform.
TEST(GltfOptimize, TextureCoordinatesComeBackThroughTheMaterialsTransform) {
    Primitive model = readSample("xyznuv", 300, 400, 2, false);
    for (Vertex& v : model.renderSets[0].groups[1].vertices) {
        (*v.uv)[0] *= 3;
    }
    test::TempDir dir;
    GltfOptions options;
    options.binary = true;
    writeGltf(model, dir / "plain.glb", options);
    options.optimize = true;
    writeGltf(model, dir / "small.glb", options);
    Gltf plain = readGlb(dir / "plain.glb");
    Gltf small = readGlb(dir / "small.glb");
    ASSERT_EQ(small.doc["meshes"].size(), 1u);
    for (std::size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        auto uvs = [](const Gltf& gltf, std::size_t primitive) {
            const json& p = gltf.doc["meshes"][0]["primitives"][primitive];
            const json& accessor = gltf.doc["accessors"][p["attributes"]["TEXCOORD_0"].get<std::size_t>()];
            std::string bytes = viewBytes(gltf, accessor["bufferView"].get<std::size_t>());
            const json& texture =
                gltf.doc["materials"][p["material"].get<std::size_t>()]["pbrMetallicRoughness"]["baseColorTexture"];
            double scale = 1;
            if (texture.contains("extensions")) {
                scale = texture["extensions"]["KHR_texture_transform"]["scale"][0].get<double>();
                EXPECT_EQ(texture["extensions"]["KHR_texture_transform"]["scale"][1].get<double>(), scale);
            }
            bool quantized = accessor["componentType"] == 5123;
            std::vector<std::array<double, 2>> out;
            for (std::size_t i = 0; i < accessor["count"].get<std::size_t>(); ++i) {
                std::array<double, 2> uv{};
                for (std::size_t k = 0; k < 2; ++k) {
                    if (quantized) {
                        std::uint16_t q;
                        std::memcpy(&q, bytes.data() + 4 * i + 2 * k, 2);
                        uv[k] = q / 65535.0 * scale;
                    } else {
                        float f;
                        std::memcpy(&f, bytes.data() + 8 * i + 4 * k, 4);
                        uv[k] = f * scale;
                    }
                }
                out.push_back(uv);
            }
            return std::pair{out, quantized};
        };
        auto [before, plainQuantized] = uvs(plain, g);
        auto [after, quantized] = uvs(small, g);
        EXPECT_FALSE(plainQuantized);
        EXPECT_EQ(quantized, g == 0);
        // Quantized, each coordinate is the plain one's nearest point of the 12-bit grid.
        auto grid = [quantized](std::vector<std::array<double, 2>> list) {
            for (auto& uv : list) {
                for (double& c : uv) {
                    c = quantized ? static_cast<double>(std::llround(c * 4095)) : c;
                }
            }
            std::sort(list.begin(), list.end());
            return list;
        };
        EXPECT_EQ(grid(after), grid(before));
    }
}

// Without meshes there is nothing to optimize: the document stays as the plain writer makes it.
TEST(GltfOptimize, EmptyModelUnchanged) {
    Primitive model = readSample("xyznuv", 0, 0, 1, false);
    GltfOptions options;
    options.binary = true;
    test::TempDir dir;
    // Both writes use one file name on purpose: the root node is named after the file, so a second
    // name would change the JSON and break the byte comparison.
    writeGltf(model, dir / "m.glb", options);
    std::string plain = test::readFileText(dir / "m.glb");
    options.optimize = true;
    writeGltf(model, dir / "m.glb", options);
    EXPECT_EQ(test::readFileText(dir / "m.glb"), plain);
}

#ifdef VARN_TOOL_EXE

TEST(ConvertVerb, OptimizeFlag) {
    test::TempDir dir;
    test::ModelFiles model = test::sampleModel("xyznuvtb", 40, 30, 2, true, true);
    test::writeFile(dir / "m.primitives", model.primitives);
    test::writeFile(dir / "m.visual", model.visual);
    test::placeTextures(dir / "out", {"maps/sample_0.dds", "maps/sample_1.dds", "maps/sample_normal.dds"}, true);
    test::ProcessResult r = test::runProcess(
        {VARN_TOOL_EXE, "convert", "--format", "glb", "--optimize", "-o", "out", "m.primitives"}, std::nullopt,
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Gltf glb = readGlb(dir / "out/m.glb");
    // MSFT_texture_dds, the two, and the texture transform that scales 12-bit texture coordinates back.
    EXPECT_EQ(glb.doc["extensionsUsed"].size(), 4u);
    VARN_EXPECT_VALID(dir / "out/m.glb");
}

#endif
}  // namespace
}  // namespace varn
