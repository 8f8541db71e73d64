// The writers back into the game's formats: packed XML, the game's model files, and directions packed as a vertex
// format packs them.
#include "python/bindings.hpp"
#include "python/model_values.hpp"
#include "python/support.hpp"
#include "varn/core/File.hpp"
#include "varn/model/GameModelWriter.hpp"
#include "varn/model/VertexTypes.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace varn::python {

namespace {

using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An element tree from the package's (tag, text, attributes, tail, children) tuples; depth beyond what the packed
// form holds is left to the packer, which refuses it, so the walk stops one level past it.
void fromTuple(const py::handle& t, Element& out, int depth) {
    if (!py::isinstance<py::sequence>(t) || py::isinstance<py::str>(t)) {
        throw py::type_error("an element is (tag, text, attributes, tail, children)");
    }
    auto tuple = py::reinterpret_borrow<py::sequence>(t);
    if (tuple.size() != 5) {
        throw py::type_error("an element is (tag, text, attributes, tail, children)");
    }
    out.tag = tuple[0].cast<std::string>();
    if (!tuple[1].is_none()) {
        out.text = tuple[1].cast<std::string>();
    }
    for (const py::handle& a : py::object(tuple[2])) {
        auto pair = a.cast<py::tuple>();
        out.attributes().push_back({pair[0].cast<std::string>(), pair[1].cast<std::string>()});
    }
    if (!tuple[3].is_none()) {
        out.tail() = tuple[3].cast<std::string>();
    }
    if (depth > maxXmlDepth) {
        return;
    }
    for (const py::handle& child : py::object(tuple[4])) {
        fromTuple(child, out.append(""), depth + 1);
    }
}

// Directions (N, 3) in the records' axes packed as the format packs its normals, tangents and binormals.
py::array_t<std::uint32_t> packDirectionArray(const Floats& directions, const std::string& format) {
    if (directions.ndim() != 2 || directions.shape(1) != 3) {
        throw py::value_error("directions: a float array of shape (N, 3)");
    }
    std::vector<std::uint32_t> out = varn::packDirections(
        std::span<const double>(directions.data(), 3 * static_cast<std::size_t>(directions.shape(0))), format);
    auto count = static_cast<py::ssize_t>(out.size());
    return adopt(std::move(out), {count});
}

}  // namespace

void bindBack(py::module_& m) {
    m.def(
        "pack_xml",
        [](const py::tuple& root, bool typed, const std::string& path) {
            Element tree;
            fromTuple(root, tree, 0);
            std::string bytes;
            {
                py::gil_scoped_release release;
                bytes = packXml(tree, {.typedValues = typed, .name = path});
                if (!path.empty()) {
                    writeFileAtomic(path, bytes);
                }
            }
            return py::bytes(bytes);
        },
        "The packed XML bytes of an element tuple tree, written atomically to path unless it is empty.");
    m.def(
        "write_game_model",
        [](const py::handle& model, const std::filesystem::path& primitives, const std::filesystem::path& visual,
           const std::string& format, bool packedVisual, const std::vector<std::string>& formats) {
            Primitive records = modelRecords(model);
            Warnings warnings;
            {
                py::gil_scoped_release release;
                writeGameModel(
                    records, primitives, visual,
                    {.format = format, .formats = formats, .packedVisual = packedVisual, .diagnostics = &warnings});
            }
            warnings.issue();
        },
        "Writes a model as the game's primitives and visual files.");
    m.def("pack_directions", &packDirectionArray, "Directions (N, 3) packed as a vertex format packs them.");
}

}  // namespace varn::python
