// Export of a whole game installation: every model (packaged or loose, below the folders asked for) to
// OUT/<its folder>/<stem>.<ext>, and with maps or trees asked for every space and compiled tree as a glTF scene,
// with the textures their materials name brought into OUT once and referred to relative to each output.
// Models, maps and trees are jobs of one pool, each on its own: a failure is an event and the run goes on.
// Every output of the run is claimed before the first is written, so two resources that would land on one file are
// refused with both named; folders in OUT are entered without following a link; each output carries a stamp of
// what made it, so a later run rewrites only what is out of date (older than its sources, or made by another varn
// or other options). Outputs appear whole or not at all: a killed run is finished by running again. Paths that come
// from the installation are data: nothing is read outside it or written outside OUT.
#pragma once

#include "varn/export/ModelOutput.hpp"
#include "varn/export/TextureCopies.hpp"
#include "varn/package/Packages.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {

struct ExportOptions {
    ModelFormat format = ModelFormat::obj;
    // The writers' options (normals, uv, material, scale, up, compress; glTF's embedTextures and optimize). The
    // export sets the texture references, the texture files and the diagnostics itself.
    ModelOptions model;
    // Refer to textures as this prefix followed by their output path; none: relative to each output.
    std::optional<std::string> textureBase;
    // How textures are brought: with material off, none are.
    TextureFormat textures = TextureFormat::dds;
    bool referToDds = false;  // with TextureFormat::both, outputs refer to the DDS
    // Drop the triangles that repeat a vertex or point outside their group (a warning counts them); off, such a
    // model fails in the writers that refuse them.
    bool cleanFaces = true;
    // Folders or files below res/, as resource paths ("vehicles/tank", a model's path with or without its
    // extension); empty: all of res/. A folder that holds nothing to export is an Error of kind notFound.
    std::vector<std::string> paths;
    // The K-th of N even shares of the selected models (K from 1); maps and trees go with the first share.
    std::pair<std::size_t, std::size_t> shard{1, 1};
    unsigned jobs = 1;      // jobs run at once
    bool force = false;     // convert what is up to date too
    bool failFast = false;  // stop taking jobs after the first failure
    // Name the models that would be converted (ExportEvents::listed) and convert nothing.
    bool list = false;
    bool maps = false;   // every space (a ".bin" holding one) as OUT/<folder>.glb or OUT/<folder>/<name>.glb
    bool trees = false;  // every compiled tree as OUT/<its path>.glb
    // The most the jobs being converted may take in memory at once; a job that needs more alone fails.
    std::uint64_t memoryLimit = MemoryBudget::halfTheMemory();
    std::string memoryLimitName = "the memory limit";  // how messages name it
    // Fill ExportItem::objects: the .model files that name each model's visual (every .model is read).
    bool objects = false;
};

enum class ExportStatus { pending, converted, failed, upToDate, empty };

// "pending", "converted", "failed", "up to date", "empty".
std::string_view exportStatusName(ExportStatus status);

// One selected model, as the report has it.
struct ExportItem {
    std::string path;  // its primitives file below res/, as listed
    ExportStatus status = ExportStatus::pending;
    // Why it failed, or its warnings joined by "; " (control characters escaped).
    std::string message;
    std::optional<std::uint64_t> vertices;
    std::optional<std::uint64_t> triangles;
    std::int64_t milliseconds = 0;
    std::vector<std::string> objects;  // with ExportOptions::objects
};

struct ExportReport {
    std::vector<ExportItem> models;  // every selected model of the share, in order
    // Models and scenes together; empty outputs (written, but with no triangle) are not counted as converted.
    std::size_t converted = 0;
    std::size_t empty = 0;
    std::size_t failed = 0;
    std::size_t upToDate = 0;
    std::size_t textures = 0;  // textures written
    bool stopped = false;      // failFast or ExportEvents::cancelled ended the run early
};

// What an export tells as it runs. Called from the pool's threads at once: an implementation guards itself.
// file is the resource's path as messages show it ("res/vehicles/tank.primitives"); message has its control
// characters escaped already.
class ExportEvents {
public:
    ExportEvents() = default;
    ExportEvents(const ExportEvents&) = delete;
    ExportEvents& operator=(const ExportEvents&) = delete;
    virtual ~ExportEvents() = default;

    // Before the first job: how many will run.
    virtual void started(std::size_t jobs) { (void)jobs; }
    // One job is done, whatever became of it.
    virtual void stepped() {}
    // A warning about one resource; the job goes on.
    virtual void warning(std::string_view file, std::string_view message) {
        (void)file;
        (void)message;
    }
    // A job that failed: nothing was written for it.
    virtual void failed(std::string_view file, std::string_view message) {
        (void)file;
        (void)message;
    }
    // With ExportOptions::list: a model that would be converted, its path below res/ as listed.
    virtual void listed(std::string_view path) { (void)path; }
    // Asked before each job is taken: true stops the run there. The jobs in flight finish (their outputs whole),
    // the ones not taken stay pending, and the report says stopped.
    virtual bool cancelled() { return false; }
};

// The choices an export makes for what its caller leaves open, the same for every front end.
// The textures of a run in that format: asked, or PNG for glTF and GLB (their readers open PNG, rarely DDS) and
// DDS as it is for the others. glTF gives every texture a PNG source, so DDS asked of glTF or GLB brings both and
// the outputs refer to the DDS, the preferred source.
void chooseExportTextures(ExportOptions& options, std::optional<TextureFormat> asked);
// The up axis of a run in that format: asked, or the format's own (modelFormatUp).
void chooseExportUp(ExportOptions& options, std::optional<axes::Up> asked);
// A folder or file as a user names it ("res/vehicles/tank/", "vehicles/tank") as ExportOptions::paths holds it:
// trailing slashes dropped, below res/. Nothing for a path that leaves res/.
std::optional<std::string> exportPath(std::string_view given);

// Exports the installation in packages into out (made when missing). Errors that stop the run before any job
// (a folder of paths with nothing to export, an output folder that cannot be made) are thrown; everything after is
// told to events and counted in the report.
ExportReport exportInstallation(const Packages& packages, const std::filesystem::path& out,
                                const ExportOptions& options, ExportEvents& events);

}  // namespace varn
