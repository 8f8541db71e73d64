// varn export --maps --trees: the spaces and compiled trees of an installation as glTF scenes beside the models,
// their textures brought into OUT as the models' are. A space is a file named "*.bin" below res/ that begins with
// the container's "BWTB" row (other ".bin" files are passed over); "<folder>/space.bin" becomes OUT/<folder>.glb and
// any other "<folder>/<name>.bin" OUT/<folder>/<name>.glb. A tree "<folder>/<name>.ctree" becomes
// OUT/<folder>/<name>.glb. Outputs newer than what holds their source are left as they are unless forced.
#pragma once

#include "TextureCopies.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/package/Packages.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varn::tool {

struct SceneExportOptions {
    bool maps = false;
    bool trees = false;
    bool force = false;
    bool optimize = false;
    // Whether a path below res/ is among those asked for.
    std::function<bool(const std::string& path)> selected = [](const std::string&) { return true; };
    // A failure of one file: "res/PATH" and the message; the run goes on.
    std::function<void(const std::string& file, const std::string& message)> failed;
    // Warnings about one file: its message (control characters escaped) with "res/PATH" as the file; null:
    // Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
};

struct SceneExportCounts {
    std::size_t converted = 0;
    std::size_t failed = 0;
    std::size_t upToDate = 0;
};

// One scene to write: its source below res/ and its output below OUT.
struct SceneJob {
    std::string source;
    std::string output;
    bool tree = false;
};

// The spaces (candidates: every selected "*.bin") and trees that options ask for, sorted by source.
std::vector<SceneJob> findScenes(const Packages& files, const SceneExportOptions& options);

// Writes every scene into out, one after the other (a map may be large), with its textures through textures.
SceneExportCounts exportScenes(const Packages& files, const std::vector<SceneJob>& jobs, const std::filesystem::path& out,
                               TextureCopies& textures, const SceneExportOptions& options);

}  // namespace varn::tool
