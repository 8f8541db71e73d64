// A whole installation exported, as `varn export` does it: the options from the package's keywords, the run with
// the GIL released on the pool's threads, its warnings issued as varn.Warning once it is over, and the progress
// told to an optional callable (the GIL taken for each call).
#include "python/bindings.hpp"
#include "python/model_values.hpp"
#include "python/support.hpp"
#include "varn/export/Export.hpp"
#include "varn/varn.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varn::python {

namespace {

// The events of one run: warnings kept for varn.Warning, failures and listed models kept for the report, and the
// progress handed to the callable, if any. The first exception the callable raises ends its calls and is raised
// again when the run is over. Ctrl+C stops the run before the next job: the thread that called export looks at
// the signals between its jobs (Python runs their handlers on the main thread only), and a KeyboardInterrupt,
// from there or from the callable, is raised once the jobs in flight are done.
class Events final : public ExportEvents {
public:
    Events(Warnings& warnings, py::object progress)
        : warnings_(warnings), progress_(std::move(progress)), caller_(std::this_thread::get_id()) {}

    void started(std::size_t jobs) override {
        total_ = jobs;
        tell(false);
    }
    void stepped() override { tell(true); }
    void warning(std::string_view file, std::string_view message) override { warnings_.warning(message, file); }
    void failed(std::string_view file, std::string_view message) override {
        std::lock_guard lock(mutex_);
        failures.emplace_back(file, message);
    }
    void listed(std::string_view path) override {
        std::lock_guard lock(mutex_);
        listedPaths.emplace_back(path);
    }

    bool cancelled() override {
        if (!interrupted_ && std::this_thread::get_id() == caller_) {
            py::gil_scoped_acquire acquire;
            if (PyErr_CheckSignals() != 0) {
                raised_.emplace();  // the error the handler raised; it goes before one the callable raised
                interrupted_ = true;
            }
        }
        return interrupted_;
    }

    // Raises what a signal handler or the callable raised, if one did. Needs the GIL.
    void rethrow() const {
        if (raised_) {
            throw *raised_;
        }
    }

    // Read once the run is over.
    std::vector<std::pair<std::string, std::string>> failures;  // (file, message) of each job that failed
    std::vector<std::string> listedPaths;

private:
    // The count is kept under the GIL, so the callable sees it rise one by one whichever thread calls.
    void tell(bool step) {
        if (progress_.is_none()) {
            return;
        }
        py::gil_scoped_acquire acquire;
        done_ += step ? 1 : 0;
        if (raised_) {
            return;
        }
        try {
            progress_(done_, total_);
        } catch (py::error_already_set& e) {
            interrupted_ = e.matches(PyExc_KeyboardInterrupt);
            raised_ = std::move(e);
        }
    }

    Warnings& warnings_;
    py::object progress_;
    std::mutex mutex_;  // guards failures and listedPaths
    std::size_t total_ = 0;
    std::size_t done_ = 0;                         // touched with the GIL held only
    std::optional<py::error_already_set> raised_;  // the same
    std::thread::id caller_;
    std::atomic<bool> interrupted_{false};  // set with the GIL held, read by every worker
};

// The options of varn.export from the package's keywords, which the package has checked.
ExportOptions exportOptions(const py::dict& o) {
    ExportOptions options;
    std::string format = o["format"].cast<std::string>();
    std::optional<ModelFormat> named = modelFormatNamed(format);
    if (!named) {
        throw py::value_error("format: \"obj\", \"dae\", \"gltf\" or \"glb\", not '" + format + "'");
    }
    options.format = *named;
    options.model.writer = writerOptions(o);  // its up axis is the export's choice, below
    options.model.embedTextures = o["embed_textures"].cast<bool>();
    options.model.optimize = o["optimize"].cast<bool>();
    options.textureBase = o["texture_prefix"].cast<std::optional<std::string>>();
    chooseExportTextures(options, o["textures"].is_none() ? std::nullopt
                                                          : std::optional(textureFormatNamed(
                                                                o["textures"].cast<std::string>(), TextureFormat::dds)));
    std::optional<std::string> up = o["up"].cast<std::optional<std::string>>();
    chooseExportUp(options, up ? axes::parseUp(*up) : std::nullopt);
    options.cleanFaces = o["drop_bad_faces"].cast<bool>();
    for (const std::string& path : o["paths"].cast<std::vector<std::string>>()) {
        std::optional<std::string> below = exportPath(path);
        if (!below) {
            throw Error(ErrorKind::invalid, "not a path below res/", path);
        }
        options.paths.push_back(std::move(*below));
    }
    options.shard = o["shard"].cast<std::pair<std::size_t, std::size_t>>();
    options.jobs = o["jobs"].cast<unsigned>();
    options.force = o["force"].cast<bool>();
    options.failFast = o["fail_fast"].cast<bool>();
    options.list = o["list_only"].cast<bool>();
    options.maps = o["maps"].cast<bool>();
    options.trees = o["trees"].cast<bool>();
    if (!o["memory_limit"].is_none()) {
        options.memoryLimit = o["memory_limit"].cast<std::uint64_t>();
    }
    options.memoryLimitName = "memory_limit";
    return options;
}

py::object optionalCount(const std::optional<std::uint64_t>& value) {
    return value ? py::object(py::int_(*value)) : py::object(py::none());
}

py::dict reportDict(const ExportReport& report, const Events& events) {
    py::list models;
    for (const ExportItem& item : report.models) {
        py::dict d;
        d["path"] = text(item.path, "a packaged path", item.path);
        d["status"] = std::string(exportStatusName(item.status));
        d["message"] = pathText(item.message);
        d["vertices"] = optionalCount(item.vertices);
        d["triangles"] = optionalCount(item.triangles);
        d["milliseconds"] = item.milliseconds;
        models.append(d);
    }
    py::list failures;
    for (const auto& [file, message] : events.failures) {
        failures.append(py::make_tuple(pathText(file), pathText(message)));
    }
    py::list listed;
    for (const std::string& path : events.listedPaths) {
        listed.append(text(path, "a packaged path", path));
    }
    py::dict d;
    d["converted"] = report.converted;
    d["empty"] = report.empty;
    d["failed"] = report.failed;
    d["up_to_date"] = report.upToDate;
    d["textures"] = report.textures;
    d["stopped"] = report.stopped;
    d["models"] = models;
    d["failures"] = failures;
    d["listed"] = listed;
    return d;
}

}  // namespace

void bindExport(py::module_& m) {
    m.def(
        "export",
        [](const py::handle& installation, const std::filesystem::path& out, const py::dict& options,
           const py::object& progress) {
            InstallationHandle game = installationOf(installation);
            ExportOptions o = exportOptions(options);
            Warnings warnings;
            Events events(warnings, progress);
            ExportReport report;
            {
                py::gil_scoped_release release;
                report = exportInstallation(*game.packages, out, o, events);
            }
            game.warnings->issue();
            warnings.issue();
            events.rethrow();
            return reportDict(report, events);
        },
        "Exports every model of an installation (and its maps and trees when asked) into a folder.");
}

}  // namespace varn::python
