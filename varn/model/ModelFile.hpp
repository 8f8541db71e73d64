// A model object as the game names it: a ".model" file (packed or plain XML) that names its visual, and through
// "parent" the next level of detail, which gives way at its "extent". Safe for untrusted input: a value that is no
// number, or a chain of levels that loops or runs too deep, is a varn::Error naming the file or the chain.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/xml/Element.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct ModelFile {
    // The visual's resource path without extension, from nodefullVisual (else nodelessVisual).
    std::optional<std::string> visual;
    bool nodeless = false;  // the visual was named by nodelessVisual
    // The next level of detail's .model, as a resource path without extension.
    std::optional<std::string> parent;
    // The distance at which this level gives way to its parent.
    std::optional<double> extent;
    std::optional<std::array<std::vector<double>, 2>> visibilityBox;  // min, then max
    std::vector<std::string> materialNames;                           // the child elements' texts, or the text's words
    std::optional<bool> castsShadow;
    std::optional<Element> metaData;
};

// The model object in a .model file's bytes (packed or plain XML); name is for messages.
ModelFile readModelFile(ByteView bytes, std::string_view name);
ModelFile readModelFile(const std::filesystem::path& path);

// One level of a model object's chain.
struct ModelLevel {
    std::string name;  // where its .model was found (a file, or a path below res/)
    ModelFile model;
};

// The most levels a chain may have; a longer one is an Error.
inline constexpr std::size_t maxModelLevels = 1000;

// Where a .model is, by the resource path (without extension) that a parent names: the name it was found under
// and its bytes, or nothing when it is not there.
using ModelFileSource = std::function<std::optional<std::pair<std::string, Bytes>>(const std::string& resource)>;

// The levels of detail from first on, following parent: a parent that is not there ends the chain with a warning;
// one seen before in the chain (letter case ignored), or a chain of maxModelLevels, is an Error naming the chain.
std::vector<ModelLevel> modelChain(ModelLevel first, const ModelFileSource& source, Diagnostics* diagnostics = nullptr);

// The files of a .model on disk, found as a case-blind system finds them. Resource paths (a visual, a parent) are
// looked up below the folder that the first model's own visual path shows to be the top of its resources (the
// folder that holds "vehicles/" for a model at ".../vehicles/a/a.model" naming "vehicles/a/a"), else below the
// model's folder; never anywhere else.
class ModelFolder {
public:
    // first: the .model file; its model as read.
    ModelFolder(const std::filesystem::path& first, const ModelFile& model);

    const std::filesystem::path& root() const { return root_; }
    // The .model of a resource path; what modelChain wants.
    std::optional<std::pair<std::string, Bytes>> modelFile(const std::string& resource) const;
    // The primitives file of a visual's resource path (".primitives_processed" first, then ".primitives").
    std::optional<std::filesystem::path> primitivesOf(const std::string& visual) const;

private:
    std::filesystem::path root_;
};

// A .model file on disk with its levels of detail: what convert, view and Python open.
struct ModelObject {
    ModelFolder folder;
    std::vector<ModelLevel> levels;  // the file itself first

    // The primitives file and visual of a level; an Error when the level names no visual or it is not there.
    std::pair<std::filesystem::path, std::filesystem::path> filesOf(std::size_t level) const;
};
// The .model at file and every level its parents name (modelChain's rules and errors).
ModelObject openModelObject(const std::filesystem::path& file, Diagnostics* diagnostics = nullptr);

// True for a path ending in ".model", any letter case.
bool isModelFilePath(std::string_view path);

}  // namespace varn
