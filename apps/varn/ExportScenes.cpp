#include "ExportScenes.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/varn.hpp"

#include <algorithm>

namespace varn::tool {

namespace {

namespace fs = std::filesystem;

// The output below OUT of a space or tree at path (below res/, lower case).
std::string sceneOutput(const std::string& path, bool tree) {
    // A "space.bin" is named after its folder: "spaces/arena/space.bin" gives "spaces/arena.glb",
    // while "spaces/arena/extra.bin" gives "spaces/arena/extra.glb". A "space.bin" with no folder
    // above it has no such name to take and becomes "space.glb".
    fs::path source(path);
    if (!tree && source.filename() == "space.bin" && source.has_parent_path()) {
        return source.parent_path().generic_string() + ".glb";
    }
    return source.replace_extension(".glb").generic_string();
}

}  // namespace

std::vector<SceneJob> findScenes(const Packages& files, const SceneExportOptions& options) {
    std::vector<SceneJob> out;
    if (!options.maps && !options.trees) {
        return out;
    }
    files.walk("", [&](const PackageFile& file) {
        // The suffix tests, the selection and the job's source all use the lower-case path.
        std::string path = asciiLower(file.path);
        bool space = options.maps && path.ends_with(".bin");
        bool tree = options.trees && path.ends_with(".ctree");
        if ((space || tree) && options.selected(path)) {
            out.push_back({path, sceneOutput(path, tree), tree});
        }
    });
    // Sorting makes the order of work and of messages independent of the order of the walk.
    std::sort(out.begin(), out.end(), [](const SceneJob& a, const SceneJob& b) { return a.source < b.source; });
    return out;
}

SceneExportCounts exportScenes(const Packages& files, const std::vector<SceneJob>& jobs, const fs::path& out,
                               TextureCopies& textures, const SceneExportOptions& options) {
    SceneExportCounts counts;
    Diagnostics& sink = options.diagnostics != nullptr ? *options.diagnostics : Diagnostics::standard();
    for (const SceneJob& job : jobs) {
        std::string name = displayResourcePath(job.source);
        fs::path target = out / job.output;
        try {
            if (!options.force && TextureCopies::newer(target, files.mtime(job.source))) {
                ++counts.upToDate;
                continue;
            }
            Bytes bytes = files.read(job.source);
            if (!job.tree && !startsAsSpace(bytes)) {
                continue;  // a ".bin" that holds no space
            }
            fs::create_directories(target.parent_path());
            fs::path folder = fs::path(job.output).parent_path();
            TextureCallback callback = textures.callback(
                folder, [&](const std::string& problem) { sink.warning(problem, name); });
            CapturedDiagnostics said;
            if (job.tree) {
                Tree tree = readTree(Source{bytes, name});
                TreeGltfOptions gltf;
                gltf.textures.callback = callback;
                gltf.textures.folder = out;
                gltf.optimize = options.optimize;
                writeTreeGltf(tree, target, gltf);
            } else {
                MapSpace space = SpaceReader().read(std::move(bytes), name);
                MapSceneOptions scene;
                scene.game = &files;
                scene.textures.callback = callback;
                scene.textures.folder = out;
                scene.diagnostics = &said;
                scene.optimize = options.optimize;
                writeMapScene(space, target, scene);
            }
            for (const CapturedDiagnostics::Warning& warning : said.warnings()) {
                sink.warning(escapeControls(warning.message), name);
            }
            ++counts.converted;
        } catch (const std::exception& e) {
            ++counts.failed;
            std::string text = escapeControls(e.what());
            if (text.starts_with(name + ": ")) {
                text.erase(0, name.size() + 2);
            }
            options.failed(name, text);
        }
    }
    return counts;
}

}  // namespace varn::tool
