// Compiled trees: their objects read with the vertices as NumPy arrays, and a tree written as glTF.
#include "python/bindings.hpp"
#include "python/support.hpp"
#include "varn/varn.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace varn::python {

namespace {

py::list treeObjects(Tree& tree, std::string_view file) {
    py::list objects;
    for (TreeObject& object : tree.objects) {
        std::size_t n = object.vertices.size();
        std::vector<double> positions, normals, uvs, widths, heights, vn;
        positions.reserve(n * 3);
        normals.reserve(n * 3);
        uvs.reserve(n * 2);
        bool leaves = n != 0 && object.vertices.front().width.has_value();
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (const trees::Vertex& v : object.vertices) {
            positions.insert(positions.end(), v.position.begin(), v.position.end());
            normals.insert(normals.end(), v.normal.begin(), v.normal.end());
            uvs.insert(uvs.end(), v.uv.begin(), v.uv.end());
            if (leaves) {
                widths.push_back(v.width.value_or(nan));
                heights.push_back(v.height.value_or(nan));
                vn.push_back(v.vn ? static_cast<double>(*v.vn) : nan);
            }
        }
        auto rows = static_cast<py::ssize_t>(n);
        py::list lods;
        for (std::vector<std::uint32_t>& lod : object.indices) {
            auto size = static_cast<py::ssize_t>(lod.size());
            lods.append(adopt(std::move(lod), {size}));
        }
        py::list textures;
        for (const std::string& name : object.textures) {
            textures.append(py::bytes(name));
        }
        py::dict d;
        d["name"] = text(object.name, "a tree object's name", file);
        d["positions"] = adopt(std::move(positions), {rows, 3});
        d["normals"] = adopt(std::move(normals), {rows, 3});
        d["uvs"] = adopt(std::move(uvs), {rows, 2});
        d["widths"] = leaves ? py::object(adopt(std::move(widths), {rows})) : py::object(py::none());
        d["heights"] = leaves ? py::object(adopt(std::move(heights), {rows})) : py::object(py::none());
        d["vn"] = leaves ? py::object(adopt(std::move(vn), {rows})) : py::object(py::none());
        d["indices"] = lods;
        d["indices_format"] = text(object.indicesFormat, "a tree object's index format", file);
        d["textures"] = textures;
        d["lods"] = object.lods;
        objects.append(d);
    }
    return objects;
}

py::list readTreeFile(const std::filesystem::path& path) {
    Tree tree;
    {
        py::gil_scoped_release release;
        tree = readTree(path);
    }
    return treeObjects(tree, path.string());
}

py::list readTreeBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    Tree tree;
    {
        py::gil_scoped_release release;
        tree = readTree(Source{asBytes(bytes), name});
    }
    return treeObjects(tree, name);
}

Tree treeOf(const py::object& source, const std::string& name) {
    if (py::isinstance<py::bytes>(source)) {
        std::string_view bytes = source.cast<py::bytes>();
        py::gil_scoped_release release;
        return readTree(Source{asBytes(bytes), name});
    }
    std::filesystem::path path = source.cast<std::filesystem::path>();
    py::gil_scoped_release release;
    return readTree(path);
}

}  // namespace

void bindTrees(py::module_& m) {
    m.def("read_tree_file", &readTreeFile, "Reads a compiled tree file's objects.");
    m.def("read_tree_bytes", &readTreeBytes, "Reads a compiled tree's objects from its bytes.");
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

}  // namespace varn::python
