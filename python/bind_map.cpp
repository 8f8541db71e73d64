// Bindings of the map and tree scenes: a space (its file, its bytes, or its chunks as (name, bytes) pairs) or a
// compiled tree written as glTF, or the GLB bytes in memory.
#include "python/support.hpp"
#include "varn/varn.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>
#include <optional>

namespace py = pybind11;

namespace {

using namespace varn;
using namespace varn::python;

ByteView viewOf(std::string_view bytes) {
    return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

MapSpace spaceOf(const py::object& source, const std::string& name) {
    if (py::isinstance<py::bytes>(source)) {
        std::string_view bytes = source.cast<py::bytes>();
        py::gil_scoped_release release;
        return readSpace(Source{viewOf(bytes), name});
    }
    if (py::isinstance<py::list>(source)) {
        MapSpace space;
        for (const py::handle& item : source.cast<py::list>()) {
            auto pair = item.cast<py::tuple>();
            std::string_view bytes = pair[1].cast<py::bytes>();
            Bytes copy(viewOf(bytes).begin(), viewOf(bytes).end());
            space.setChunk(pair[0].cast<std::string>(), std::move(copy));
        }
        return space;
    }
    std::filesystem::path path = source.cast<std::filesystem::path>();
    py::gil_scoped_release release;
    return readSpace(path);
}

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

Tree treeOf(const py::object& source, const std::string& name) {
    if (py::isinstance<py::bytes>(source)) {
        std::string_view bytes = source.cast<py::bytes>();
        py::gil_scoped_release release;
        return readTree(Source{viewOf(bytes), name});
    }
    std::filesystem::path path = source.cast<std::filesystem::path>();
    py::gil_scoped_release release;
    return readTree(path);
}

}  // namespace

void bindMap(py::module_& m) {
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
    m.def(
        "write_tree",
        [](const py::object& source, const std::string& name, const std::filesystem::path& path, bool binary,
           std::size_t lod, bool optimize) {
            Tree tree = treeOf(source, name);
            py::gil_scoped_release release;
            writeTreeGltf(tree, path, {.binary = binary, .lod = lod, .optimize = optimize});
        },
        "Writes a compiled tree as glTF.");
}
