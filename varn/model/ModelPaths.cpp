#include "varn/model/ModelPaths.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/FileLookup.hpp"

#include <filesystem>

#include <map>
#include <unordered_map>
#include <unordered_set>

namespace varn {

std::string_view extensionOf(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t first = path.find_first_not_of('.', name);
    if (first == std::string_view::npos) {
        return {};
    }
    // This searches the whole path, so in "a.b/c" it finds the dot at 1. That lies before first,
    // which is 4, so the path has no extension.
    std::size_t dot = path.find_last_of('.');
    return dot == std::string_view::npos || dot < first ? std::string_view{} : path.substr(dot);
}

std::string_view stemOf(std::string_view path) {
    return path.substr(0, path.size() - extensionOf(path).size());
}

bool isPrimitivesPath(std::string_view path) {
    std::string ext = asciiLower(extensionOf(path));
    return ext == ".primitives" || ext == ".primitives_processed";
}

bool isProcessedPath(std::string_view path) {
    return asciiLower(extensionOf(path)) == ".primitives_processed";
}

namespace {

std::string visualWith(std::string_view primitives, bool capitals) {
    std::string visual(stemOf(primitives));
    bool processed = isProcessedPath(primitives);
    visual += capitals ? (processed ? ".VISUAL_PROCESSED" : ".VISUAL") : (processed ? ".visual_processed" : ".visual");
    return visual;
}

bool inCapitals(std::string_view primitives) {
    std::string_view ext = extensionOf(primitives);
    // The last test asks for at least one letter: ".1" equals its own upper case but does not
    // count as capitals.
    return !ext.empty() && asciiUpper(ext) == ext && asciiLower(ext) != ext;
}

}  // namespace

std::string visualPathOf(std::string_view primitives) {
    return visualWith(primitives, inCapitals(primitives));
}

std::string findVisual(std::string_view primitives, const std::function<bool(const std::string&)>& exists) {
    std::string first = visualPathOf(primitives);
    for (const std::string& candidate : {first, visualWith(primitives, false), visualWith(primitives, true)}) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    return first;
}

std::string findVisualFile(std::string_view primitives) {
    std::string visual = visualPathOf(primitives);
    std::filesystem::path path = platform::pathFromUtf8(visual);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        return visual;
    }
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::optional<std::filesystem::path> found = findBelow(folder, platform::utf8(path.filename()));
    if (!found) {
        return visual;
    }
    return path.has_parent_path() ? platform::utf8((path.parent_path() / found->filename()))
                                  : platform::utf8(found->filename());
}

std::string materialLibraryPathOf(std::string_view obj) {
    return std::string(stemOf(obj)) + ".mtl";
}

std::vector<ModelPair> pairModels(std::span<const std::string> paths) {
    std::unordered_set<std::string_view> listed(paths.begin(), paths.end());
    std::unordered_map<std::string, std::string_view> lowered;
    for (const std::string& path : paths) {
        // Of paths that differ only in letter case, the first one listed is kept.
        lowered.try_emplace(asciiLower(path), path);
    }
    std::map<std::string, ModelPair> byStem;
    for (const std::string& path : paths) {
        if (!isPrimitivesPath(path)) {
            continue;
        }
        std::string stem = asciiLower(stemOf(path));
        ModelPair& model = byStem[stem];
        bool processed = isProcessedPath(path);
        if (!model.primitives.empty()) {
            // A plain file that comes after the processed one is only noted as shadowed; otherwise
            // the newcomer takes over and the earlier file is noted. One of each thus ends the
            // same in either order.
            if (isProcessedPath(model.primitives) && !processed) {
                model.shadowed = path;
                continue;
            }
            model.shadowed = model.primitives;
        }
        model.primitives = path;
        model.stem = stem;
        model.visual = findVisual(path, [&](const std::string& visual) { return listed.contains(visual); });
        if (!listed.contains(model.visual)) {
            // Reached only when no exact spelling is listed. Without a match here either, visual
            // keeps the derived name.
            auto other = lowered.find(asciiLower(model.visual));
            if (other != lowered.end()) {
                model.visual = std::string(other->second);
            }
        }
    }
    std::vector<ModelPair> models;
    models.reserve(byStem.size());
    for (auto& entry : byStem) {
        models.push_back(std::move(entry.second));
    }
    return models;
}

}  // namespace varn
