// The library's front door in one small program: read a model and its visual description, say what it holds,
// and write it as OBJ + MTL and as COLLADA next to each other.
//
//   front_door examples/crate.primitives_processed OUT_FOLDER
#include <varn/varn.hpp>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: front_door MODEL.primitives[_processed] OUT_FOLDER\n");
        return 2;
    }
    std::filesystem::path primitives = argv[1];
    std::filesystem::path out = argv[2];
    try {
        varn::Primitive model = varn::readModel(primitives, varn::visualPathFor(primitives));

        std::size_t groups = 0;
        std::size_t vertices = 0;
        for (const varn::RenderSet& set : model.renderSets) {
            for (const varn::PrimitiveGroup& group : set.groups) {
                ++groups;
                vertices += group.vertices.size();
            }
        }
        std::printf("%zu render sets, %zu groups, %zu vertices\n", model.renderSets.size(), groups, vertices);

        std::filesystem::create_directories(out);
        std::string stem = primitives.stem().string();
        varn::ObjOptions obj;
        obj.writer.scale = {{0.01, 0.01, 0.01}};  // centimetres to metres, say
        auto [objFile, mtlFile] = varn::writeObj(model, out / (stem + ".obj"), obj);
        varn::writeCollada(model, out / (stem + ".dae"));
        std::printf("%s\n%s\n%s\n", varn::platform::utf8(objFile).c_str(), varn::platform::utf8(mtlFile).c_str(),
                    varn::platform::utf8(out / (stem + ".dae")).c_str());
    } catch (const varn::Error& e) {
        std::fprintf(stderr, "front_door: %s [%s]\n", e.what(), varn::toString(e.kind()));
        return 1;
    }
    return 0;
}
