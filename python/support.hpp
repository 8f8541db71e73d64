// What every binding unit of the compiled module shares: varn::Error as varn.Error (an OSError too when a system
// call failed), text from files as str (bytes that are not UTF-8 are a varn.Error, never a UnicodeDecodeError),
// the library's warnings as Python warnings of category varn.Warning, NumPy arrays that adopt a vector, and private
// classes that only their factory can make.
#pragma once

#include "varn/core/Diagnostics.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {
class Packages;
class XmlText;
}

namespace varn::python {

namespace py = pybind11;

// Makes varn.Error and varn.Warning, and turns every varn::Error (and std::filesystem::filesystem_error) that
// leaves a binding into varn.Error. Called once, first, by the module.
void registerErrors(py::module_& m);

// text as str. what names the text in the error ("the material's identifier"), file the file it came from.
py::str text(std::string_view value, std::string_view what, std::string_view file);
py::object optionalText(const std::optional<std::string>& value, std::string_view what, std::string_view file);
py::object optionalText(const XmlText& value, std::string_view what, std::string_view file);
// A file name as os.fsdecode gives it (any bytes), so os.fsencode turns it back into the same bytes.
py::str pathText(std::string_view path);

// The warnings of one call, kept until the GIL is held again, then issued as varn.Warning. Traces and dumps are
// dropped: the module turns no debug output on. Safe to share between threads.
class Warnings final : public Diagnostics {
public:
    void trace(std::string_view) override {}
    void warning(std::string_view message, std::string_view file = {},
                 std::optional<std::uint64_t> offset = std::nullopt) override;
    void dump(const std::filesystem::path&, std::string_view) override {}
    void flush() override {}
    void add(std::string text);

    // Issues what was kept through warnings.warn (the GIL held); a warning filter set to "error" raises here.
    void issue();

private:
    std::mutex mutex_;
    std::vector<std::string> pending_;
};

// The installation behind a varn.Packages (the object it holds as _installation), for bindings that read from it:
// the handle, and the sink that keeps its warnings until they are issued. A TypeError for any other object.
struct InstallationHandle {
    const Packages* packages = nullptr;
    Warnings* warnings = nullptr;
};
InstallationHandle installationOf(const py::handle& installation);

// A class that Python cannot instantiate: only the module's factories make its objects (an object made by
// __new__ alone would hold no C++ value).
void refuseNew(const py::handle& type);

// A NumPy array that owns a vector's storage: no copy, and the vector dies with the array.
template <typename T>
py::array_t<T> adopt(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), free);
}

}  // namespace varn::python
