#include "python/support.hpp"

#include "varn/core/Error.hpp"
#include "varn/xml/Element.hpp"

#include <Python.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>

namespace varn::python {

namespace {

// Both are null until registerErrors runs; the references stored here are not released afterwards.
PyObject* errorType = nullptr;
PyObject* warningType = nullptr;

// Messages hold names from files, which may be any bytes: shown with backslash escapes rather than failing.
py::str decodeShown(std::string_view text) {
    // A stray byte 0xFF comes out as the four characters \xff.
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                                               "backslashreplace"));
}

// varn.Error joined with the OSError subclass Python has for err (FileNotFoundError for ENOENT, PermissionError,
// ...), made once per subclass. str() stays varn's own "file: message".
PyObject* systemErrorType(int err) {
    static std::map<PyObject*, PyObject*> made;  // touched with the GIL held only
    // Calling OSError with an errno and a message makes Python itself pick the subclass, so no
    // errno table is needed here; an errno without a subclass gives plain OSError.
    py::object probe = py::reinterpret_borrow<py::object>(PyExc_OSError)(err, "");
    PyObject* base = reinterpret_cast<PyObject*>(Py_TYPE(probe.ptr()));
    if (auto found = made.find(base); found != made.end()) {
        return found->second;
    }
    std::string name = std::string("varn.") + reinterpret_cast<PyTypeObject*>(base)->tp_name;
    py::dict body;
    // OSError comes before BaseException in the method resolution order, so without this entry its
    // __str__ would win and print the errno form.
    body["__str__"] = py::module_::import("builtins").attr("BaseException").attr("__str__");
    body["__doc__"] = "A varn.Error from the file system, which is also the " +
                      std::string(reinterpret_cast<PyTypeObject*>(base)->tp_name) + " Python raises for it.";
    py::tuple bases = py::make_tuple(py::handle(errorType), py::handle(base));
    PyObject* type = PyErr_NewException(name.c_str(), bases.ptr(), body.ptr());
    if (type == nullptr) {
        throw py::error_already_set();
    }
    // The map keeps the new reference, so the pointers handed out stay valid.
    made.emplace(base, type);
    return type;
}

void raise(const Error& e) {
    // A resource the installation does not hold is missing as a file is: FileNotFoundError too.
    int err = e.systemError() != 0 ? e.systemError() : e.kind() == ErrorKind::notFound ? ENOENT : 0;
    PyObject* type = err != 0 ? systemErrorType(err) : errorType;
    py::object error = py::reinterpret_borrow<py::object>(type)(decodeShown(e.what()));
    error.attr("message") = decodeShown(e.message());
    error.attr("file") = pathText(e.file());
    error.attr("offset") = e.offset() ? py::object(py::int_(*e.offset())) : py::object(py::none());
    error.attr("kind") = toString(e.kind());
    if (err != 0) {
        error.attr("errno") = err;
        error.attr("strerror") = std::strerror(err);
        error.attr("filename") = error.attr("file");
    }
    PyErr_SetObject(type, error.ptr());
}

}  // namespace

void registerErrors(py::module_& m) {
    errorType = PyErr_NewExceptionWithDoc(
        "varn.Error",
        "A file that varn cannot read or write: message, file, offset (absolute in that file, or None) and kind "
        "('invalid', 'truncated', 'unsupported', 'io', 'limit' or 'notFound'). An error of a system call is also the "
        "OSError Python has for it (a missing file is a FileNotFoundError, as is a path an installation does not "
        "hold), with errno, strerror and filename.",
        PyExc_Exception, nullptr);
    py::handle error(errorType);
    error.attr("message") = "";
    error.attr("file") = "";
    error.attr("offset") = py::none();
    error.attr("kind") = "invalid";
    m.add_object("Error", error);
    warningType = PyErr_NewExceptionWithDoc(
        "varn.Warning", "What a reader passed over without failing, issued through the warnings module.",
        PyExc_UserWarning, nullptr);
    m.add_object("Warning", py::handle(warningType));

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const Error& e) {
            raise(e);
        } catch (const std::filesystem::filesystem_error& e) {
            raise(Error::system(e.code().value(), "file system", e.path1().string()));
        }
    });
}

py::str text(std::string_view value, std::string_view what, std::string_view file) {
    PyObject* decoded = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr);
    if (decoded == nullptr) {
        // The pending UnicodeDecodeError must go before a C++ exception takes its place.
        PyErr_Clear();
        throw Error(ErrorKind::invalid, fmt::format("{} is not UTF-8 text: {}", what, escapeControls(value)),
                    std::string(file));
    }
    return py::reinterpret_steal<py::str>(decoded);
}

// An absent value becomes None, while an empty string stays an empty str.
py::object optionalText(const std::optional<std::string>& value, std::string_view what, std::string_view file) {
    return value ? py::object(text(*value, what, file)) : py::object(py::none());
}

py::object optionalText(const XmlText& value, std::string_view what, std::string_view file) {
    return value ? py::object(text(value.view(), what, file)) : py::object(py::none());
}

py::str pathText(std::string_view path) {
    // Undecodable bytes follow Python's file system encoding rules, so on POSIX os.fsencode gives
    // back the original path.
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

void Warnings::warning(std::string_view message, std::string_view file, std::optional<std::uint64_t> offset) {
    std::string line;
    if (!file.empty()) {
        line = fmt::format("{}: ", file);
    }
    // Tests presence, not value: offset 0 is still printed, as "offset 0x0: ", and 255 as "offset
    // 0xFF: ".
    if (offset) {
        line += fmt::format("offset 0x{:X}: ", *offset);
    }
    line += message;
    add(std::move(line));
}

void Warnings::add(std::string text) {
    // Touches no Python object, so it needs the mutex but not the GIL.
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(text));
}

void Warnings::issue() {
    std::vector<std::string> taken;
    {
        // The lock ends before any Python code runs, since warn may call user hooks or let other
        // threads in that want to add. Swapping also means each line is issued at most once.
        std::lock_guard lock(mutex_);
        taken.swap(pending_);
    }
    if (taken.empty()) {
        return;
    }
    py::object warn = py::module_::import("warnings").attr("warn");
    for (const std::string& line : taken) {
        // Level 2: the line of the caller of the package's function, not the package itself.
        warn(decodeShown(line), py::handle(warningType), 2);
    }
}

void refuseNew(const py::handle& type) {
    std::string name = py::str(type.attr("__name__"));
    py::object refuse = py::cpp_function([name](const py::args&, const py::kwargs&) -> py::object {
        throw py::type_error("cannot create '" + name + "' objects: the varn package's functions make them");
    });
    // Python wraps __new__ as a static method only inside a class body; set on a finished type, it
    // has to be wrapped here.
    type.attr("__new__") = py::module_::import("builtins").attr("staticmethod")(refuse);
}

}  // namespace varn::python
