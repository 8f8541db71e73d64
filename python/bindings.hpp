// The binders of the compiled module, one per family: each adds its family's functions and classes to the module.
// module.cpp makes the module and its error types, then calls them in this order; no binder needs another.
#pragma once

#include <pybind11/pybind11.h>

namespace varn::python {

namespace py = pybind11;

void bindPackages(py::module_& m);  // files and the installation's packages: read_file, open_packages, packages written
void bindXml(py::module_& m);       // packed and plain XML read as element tuples
void bindModels(py::module_& m);    // models read, and written as OBJ, COLLADA and glTF
void bindTrees(py::module_& m);     // compiled trees read, and written as glTF
void bindMaps(py::module_& m);      // space files read, and their scenes written as glTF
void bindTextures(py::module_& m);  // DDS read and written, PNG written
void bindImport(py::module_& m);    // models made elsewhere brought in as model records
void bindExport(py::module_& m);    // a whole installation exported as `varn export` does it
void bindBack(py::module_& m);      // the game's own formats written: packed XML, model files, packed directions

}  // namespace varn::python
