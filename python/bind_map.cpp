// Space files: their chunk table and the JSON of their parts as `varn space` writes it, and the glTF scene of a
// space (its file, its bytes, or its chunks as (name, bytes) pairs) written to a file or as GLB bytes in memory.
#include "python/bindings.hpp"
#include "python/support.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/varn.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn::python {

namespace {

// The JSON of one part of a space, as `varn space` writes it, keyed by the same names.
std::string spaceJson(const MapSpace& space, const std::string& key, bool withVertices) {
    const SpacePart* part = findSpacePart(key);
    if (part == nullptr || key != part->key) {
        throw py::value_error("unknown space part '" + key + "'");
    }
    JsonWriter out;
    writeSpacePart(out, space, *part, withVertices);
    return out.take();
}

// A space and the sink its decoders warn into; made only by read_space_file and read_space_bytes.
struct Space {
    std::shared_ptr<Warnings> warnings;
    std::shared_ptr<const MapSpace> space;

    std::vector<std::string> chunkNames() const {
        std::vector<std::string> names;
        for (const auto& entry : space->chunks) {
            names.push_back(entry.key);
        }
        return names;
    }
    bool has(const std::string& chunk) const { return space->chunks.contains(chunk); }
    py::bytes chunk(const std::string& name) const {
        const ChunkBytes* found = space->chunks.find(name);
        if (found == nullptr) {
            throw py::key_error(name);
        }
        return {reinterpret_cast<const char*>(found->bytes.data()), found->bytes.size()};
    }
    std::string json(const std::string& key, bool withVertices) const {
        std::shared_ptr<const MapSpace> held = space;
        std::string out;
        {
            py::gil_scoped_release release;
            out = spaceJson(*held, key, withVertices);
        }
        warnings->issue();
        return out;
    }
};

template <typename Input>
Space readSpaceFrom(const Input& input) {
    auto warnings = std::make_shared<Warnings>();
    std::shared_ptr<const MapSpace> space;
    {
        py::gil_scoped_release release;
        space = std::make_shared<const MapSpace>(readSpace(input, {.diagnostics = warnings.get()}));
    }
    warnings->issue();
    return Space{warnings, space};
}

Space readSpaceFile(const std::filesystem::path& path) {
    return readSpaceFrom(path);
}

Space readSpaceBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    return readSpaceFrom(Source{asBytes(bytes), name});
}

MapSpace spaceOf(const py::object& source, const std::string& name) {
    if (py::isinstance<py::bytes>(source)) {
        std::string_view bytes = source.cast<py::bytes>();
        py::gil_scoped_release release;
        return readSpace(Source{asBytes(bytes), name});
    }
    if (py::isinstance<py::list>(source)) {
        MapSpace space;
        for (const py::handle& item : source.cast<py::list>()) {
            auto pair = item.cast<py::tuple>();
            std::string_view bytes = pair[1].cast<py::bytes>();
            Bytes copy(asBytes(bytes).begin(), asBytes(bytes).end());
            space.setChunk(pair[0].cast<std::string>(), std::move(copy));
        }
        return space;
    }
    std::filesystem::path path = source.cast<std::filesystem::path>();
    py::gil_scoped_release release;
    return readSpace(path);
}

// Makes Python objects, so it may run only once the GIL is held again.
py::dict summaryOf(const MapSceneSummary& s) {
    py::dict out;
    out["models"] = s.models;
    out["unplaced_models"] = s.unplacedModels;
    out["model_nodes"] = s.modelNodes;
    out["meshes"] = s.meshes;
    out["groups_left_out"] = s.groupsLeftOut;
    out["tree_nodes"] = s.treeNodes;
    out["trees_without_mesh"] = s.treesWithoutMesh;
    out["water"] = s.water;
    out["decals"] = s.decals;
    return out;
}

// The scene options from the keywords of varn.write_map; the trees are read through the installation handle of
// the varn.Packages given as game, and every warning goes to warnings.
MapSceneOptions sceneOptions(const py::dict& options, Warnings& warnings, InstallationHandle& game) {
    MapSceneOptions out;
    out.binary = options["binary"].cast<bool>();
    out.trees = options["trees"].cast<bool>();
    out.water = options["water"].cast<bool>();
    out.decals = options["decals"].cast<bool>();
    out.optimize = options["optimize"].cast<bool>();
    out.diagnostics = &warnings;
    if (!options["game"].is_none()) {
        game = installationOf(options["game"]);
        out.game = game.packages;
    }
    return out;
}

// Issues what the scene and the installation said, once the GIL is held again.
void issue(Warnings& warnings, const InstallationHandle& game) {
    if (game.warnings != nullptr) {
        game.warnings->issue();
    }
    warnings.issue();
}

}  // namespace

void bindMaps(py::module_& m) {
    py::class_<Space> space(m, "_Space");
    space.def_property_readonly("chunks", &Space::chunkNames)
        .def("has", &Space::has)
        .def("chunk", &Space::chunk)
        .def("json", &Space::json);
    refuseNew(space);
    m.def("read_space_file", &readSpaceFile, "Reads a space file's chunk table.");
    m.def("read_space_bytes", &readSpaceBytes, "Reads a space file's chunk table from its bytes.");
    m.def(
        "write_map",
        [](const py::object& source, const std::string& name, const std::filesystem::path& path,
           const py::dict& options) {
            Warnings warnings;
            InstallationHandle game;
            MapSceneOptions o = sceneOptions(options, warnings, game);
            MapSpace space = spaceOf(source, name);
            MapSceneSummary summary;
            {
                py::gil_scoped_release release;
                summary = writeMapScene(space, path, o);
            }
            issue(warnings, game);
            return summaryOf(summary);
        },
        "Writes the glTF scene of a space; returns what it holds.");
    m.def(
        "map_glb",
        [](const py::object& source, const std::string& name, const py::dict& options) {
            Warnings warnings;
            InstallationHandle game;
            MapSceneOptions o = sceneOptions(options, warnings, game);
            MapSpace space = spaceOf(source, name);
            MapSceneSummary summary;
            std::string bytes;
            {
                py::gil_scoped_release release;
                bytes = mapSceneGlb(space, o, &summary);
            }
            issue(warnings, game);
            return py::make_tuple(py::bytes(bytes), summaryOf(summary));
        },
        "The GLB bytes of a space's scene and what it holds.");
}

}  // namespace varn::python
