// The compiled half of the Python package: the module, its error and warning types, and one binder per family
// (python/bindings.hpp). Every read and write runs with the GIL released on C++ values; Python objects are made
// only after it is taken back. varn::Error becomes varn.Error (python/support.hpp).
#include "python/bindings.hpp"
#include "python/support.hpp"
#include "varn/varn.hpp"

PYBIND11_MODULE(_varn, m) {
    using namespace varn::python;
    m.doc() = "The compiled readers and writers under the varn package; use the varn package instead.";
    m.attr("version") = varn::version;
    registerErrors(m);

    bindPackages(m);
    bindXml(m);
    bindModels(m);
    bindTrees(m);
    bindMaps(m);
    bindTextures(m);
    bindImport(m);
    bindExport(m);
    bindBack(m);
}
