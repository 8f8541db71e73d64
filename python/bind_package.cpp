// Where bytes come from and go: whole files, the installation handle behind varn.Packages (its packages and
// loose files), and package archives written.
#include "python/bindings.hpp"
#include "python/support.hpp"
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

namespace fs = std::filesystem;

// The installation handle behind varn.Packages, made only by open_packages. Its const operations may run on
// several threads at once, so every call releases the GIL and takes no lock of its own.
class Installation {
public:
    Installation(const std::string& game, const std::optional<std::string>& cache) {
        PackageOptions options;
        if (cache) {
            options.cacheFolder = *cache;
        }
        options.diagnostics = warnings_.get();
        {
            py::gil_scoped_release release;
            packages_ = std::make_unique<Packages>(game, options);
        }
        warnings_->issue();
    }

    // (path, size, package, loose, mtime) of a file; None for a folder or a missing path.
    py::object find(const std::string& path) const {
        std::optional<PackageFile> found;
        {
            py::gil_scoped_release release;
            found = packages_->find(path);
        }
        warnings_->issue();
        if (!found) {
            return py::none();
        }
        return py::make_tuple(text(found->path, "a packaged path", found->package), found->size,
                              pathText(found->package), pathText(found->loose), found->mtime);
    }

    py::bytes read(const std::string& path) const {
        Bytes bytes;
        {
            py::gil_scoped_release release;
            bytes = packages_->read(path);
        }
        warnings_->issue();
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    void extract(const std::string& path, const std::filesystem::path& target) const {
        {
            py::gil_scoped_release release;
            packages_->extract(path, target);
        }
        warnings_->issue();
    }

    py::list walk(const std::string& folder, bool recursive) const {
        std::vector<PackageFile> files;
        {
            py::gil_scoped_release release;
            files = packages_->list(folder, recursive);
        }
        warnings_->issue();
        py::list paths;
        for (const PackageFile& file : files) {
            paths.append(text(file.path, "a packaged path", file.package));
        }
        return paths;
    }

    py::list problems() const {
        py::list out;
        for (const PackageProblem& problem : packages_->problems()) {
            out.append(py::make_tuple(pathText(problem.file), pathText(problem.message)));
        }
        return out;
    }

    InstallationHandle handle() const { return {packages_.get(), warnings_.get()}; }

private:
    std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
    std::unique_ptr<Packages> packages_;
};

// ---- Files ----

py::bytes readWholeFile(const std::filesystem::path& path) {
    Bytes bytes;
    {
        py::gil_scoped_release release;
        bytes = readFile(path);
    }
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

InstallationHandle installationOf(const py::handle& installation) {
    return installation.cast<const Installation&>().handle();
}

void bindPackages(py::module_& m) {
    m.def("read_file", &readWholeFile, "The bytes of a file (a missing one: varn.Error and FileNotFoundError).");

    py::class_<Installation> installation(m, "_Installation");
    installation.def("find", &Installation::find)
        .def("read", &Installation::read)
        .def("extract", &Installation::extract)
        .def("walk", &Installation::walk)
        .def("problems", &Installation::problems);
    refuseNew(installation);
    m.def(
        "open_packages",
        [](const std::string& game, const std::optional<std::string>& cache) {
            return std::make_unique<Installation>(game, cache);
        },
        "Opens a game installation's packages and loose files.");
    m.def(
        "create_package",
        [](const fs::path& folder, const fs::path& package, bool lowerCase) {
            Warnings warnings;
            {
                py::gil_scoped_release release;
                createPackage(folder, package, {.lowerCase = lowerCase, .diagnostics = &warnings});
            }
            warnings.issue();
        },
        "Writes a package archive of every file below a folder.");
    m.def(
        "add_to_package",
        [](const fs::path& package, const std::vector<fs::path>& paths, const fs::path& base, bool lowerCase) {
            Warnings warnings;
            std::vector<std::string> names;
            {
                py::gil_scoped_release release;
                names = addToPackage(package, paths, base, {.lowerCase = lowerCase, .diagnostics = &warnings});
            }
            warnings.issue();
            return names;
        },
        "Adds files to a package archive, named by their paths below base.");
}

}  // namespace varn::python
