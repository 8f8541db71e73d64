// The jobs of one export run: the claims on every output made before the first is written, and the work of one
// model or one scene, run by the pool's workers.
#pragma once

#include "varn/core/MemoryBudget.hpp"
#include "varn/core/OutputFolder.hpp"
#include "varn/export/Export.hpp"
#include "varn/export/TextureCopies.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/xml/Element.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varn::exporting {

// The spellings of every listed path that differs from another only in letter case, by lower-case path.
class Twins {
public:
    explicit Twins(std::span<const std::string> paths);
    // The spellings of path's twins joined by " and " (escaped), when it has any.
    std::optional<std::string> of(const std::string& path) const;

private:
    std::map<std::string, std::vector<std::string>> spellings_;
};

// One model: its primitives file and visual, paths below res/ as listed; OUT/<stem><ext> is the output.
// refused: why nothing is written for it (an output another resource claimed), when so.
struct ModelJob : ModelPair {
    std::string refused;
};

// One scene: its source below res/ and its output below OUT.
struct SceneJob {
    std::string source;
    std::string output;
    bool tree = false;
    std::string refused;
};

enum class SceneStatus { converted, failed, upToDate, notAScene };

class Jobs {
public:
    Jobs(const Packages& files, const std::filesystem::path& root, const ExportOptions& options, ExportEvents& events,
         std::string made, const Twins& twins);

    // Claims every output of the models (all of them, so a texture cannot land on an up-to-date model's file) and
    // of the scenes, and the texture outputs that two files of the installation (paths) would both write, for the
    // one whose own name it is; a job whose output was claimed by another resource, or whose file has a twin, is
    // refused, with both named. What the textures a model names would write is claimed as it runs.
    void claim(std::vector<ModelJob>& models, std::vector<SceneJob>& scenes, std::span<const std::string> paths);

    ExportItem convert(const ModelJob& model);
    SceneStatus scene(const SceneJob& job);

    std::size_t texturesCopied() const { return textures_.copied(); }

private:
    // The refusal of a model whose textures (paths below res/) would land on another resource's output.
    std::optional<std::string> claimTextures(const std::vector<std::string>& textures);
    void warn(const std::string& file, const std::string& message);
    // Writes the model's files (as writeModel would) when each is there already from an earlier export, leaving
    // those that hold the same bytes as they are; false when it wrote nothing.
    bool updated(const ModelView& view, const std::filesystem::path& out,
                 const std::vector<std::filesystem::path>& files, const ModelOptions& writer,
                 MemoryBudget::Lease& memory);

    const Packages& files_;
    std::filesystem::path root_;
    const ExportOptions& options_;
    ExportEvents& events_;
    std::string made_;
    const Twins& twins_;
    OutputFolder folder_;
    MemoryBudget budget_;
    TextureCopies textures_;
    std::mutex maps_;  // maps are written one at a time: one may be large
};

// The texture paths below res/ that a visual's materials name, in document order.
std::vector<std::string> texturesOf(const Element& visual);

}  // namespace varn::exporting
