// A model made elsewhere imported and written as the game's files: any input gives a model, or a varn::Error; a
// model that imports is written, and what is written reads back. The first byte picks the kind (OBJ, glTF, GLB).
#include "fuzz/fuzz.hpp"
#include "tests/support/GltfFiles.hpp"
#include "tests/support/ModelFiles.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/varn.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static const char* const names[] = {"fuzz.obj", "fuzz.gltf", "fuzz.glb"};
    const char* name = names[data[0] % 3];
    varn::ByteView bytes(reinterpret_cast<const std::byte*>(data) + 1, size - 1);
    varn::ImportedModel model;
    try {
        // No folder: nothing beside the input is read.
        model = varn::importModel(bytes, name, {.diagnostics = &varn::Diagnostics::silent()});
    } catch (const varn::Error&) {
        return 0;
    }
    varn::GameModelBytes files;
    try {
        files = varn::gameModelBytes(model.model, "fuzz", {.format = model.format});
    } catch (const varn::Error&) {
        // Records the formats cannot hold (a bone index past 85, a NaN nowhere) are refused, never written.
        return 0;
    }
    try {
        varn::readModel(varn::Source{varn::asBytes(files.primitives), "fuzz.primitives"},
                        varn::Source{varn::asBytes(files.visual), "fuzz.visual"});
    } catch (const varn::Error&) {
        std::abort();
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    auto temp = std::filesystem::temp_directory_path() / ("varn_import_seeds_" + std::to_string(varn::platform::processId()));
    std::filesystem::create_directories(temp);
    auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    for (const char* format : {"xyznuv", "xyznuvtb", "set3/xyznuviiiwwtbpc"}) {
        varn::test::ModelFiles files = varn::test::sampleModel(format, 6, 4, 2, true, true);
        varn::Primitive model = varn::readModel(varn::Source{varn::asBytes(files.primitives), "s.primitives"},
                                                varn::Source{varn::asBytes(files.visual), "s.visual"});
        seeds.push_back('\0' + varn::objTexts(model).obj);
        varn::GltfOptions glb;
        glb.binary = true;
        varn::writeGltf(model, temp / "s.glb", glb);
        seeds.push_back('\2' + slurp(temp / "s.glb"));
    }
    std::filesystem::remove_all(temp);
    varn::test::GltfMesh triangle;
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    triangle.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    triangle.uvs = {0, 0, 1, 0, 0, 1};
    triangle.indices = {0, 1, 2};
    seeds.push_back('\1' + varn::test::gltfDocument(triangle));
    seeds.push_back('\2' + varn::test::glbFile(varn::test::gltfDocument(triangle), ""));
    seeds.push_back(std::string("\0", 1) + "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                                           "usemtl a\nf 1/1/1 2/1/1 3/1/1 4/1/1\nf -1 -2 -3\n");
    return seeds;
}
