// Packed and plain XML read into the package's element tuples.
#include "python/bindings.hpp"
#include "python/support.hpp"
#include "varn/varn.hpp"

#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <string>

namespace varn::python {

namespace {

// (tag, text, attributes, tail, children): the package builds its Element objects from these tuples.
py::tuple elementTuple(const Element& e, std::string_view file) {
    py::list attributes;
    for (const Attribute& a : e.attributes()) {
        attributes.append(
            py::make_tuple(text(a.name, "an attribute's name", file), text(a.value, "an attribute's value", file)));
    }
    py::list children;
    for (const Element& child : e.children) {
        children.append(elementTuple(child, file));
    }
    return py::make_tuple(text(e.tag.view(), "an element's tag", file), optionalText(e.text, "an element's text", file),
                          attributes, optionalText(e.tail(), "an element's tail", file), children);
}

py::tuple readXmlBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    Element root;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        XmlOptions options;
        options.diagnostics = &warnings;
        root = readXml(Source{asBytes(bytes), name}, options);
    }
    warnings.issue();
    return elementTuple(root, name);
}

py::tuple readXmlFile(const std::filesystem::path& path) {
    Element root;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        Bytes bytes = readFile(path);
        XmlOptions options;
        options.diagnostics = &warnings;
        root = readXml(Source{bytes, path.string()}, options);
    }
    warnings.issue();
    return elementTuple(root, path.string());
}

}  // namespace

void bindXml(py::module_& m) {
    m.def("read_xml_file", &readXmlFile, "Reads a packed or plain XML file as element tuples.");
    m.def("read_xml_bytes", &readXmlBytes, "Reads packed or plain XML bytes as element tuples.");
}

}  // namespace varn::python
