/*
 * Turns paths as written into clean paths below res/, using text alone without touching the disk;
 * both resourcePath and textureResourcePath rest on normaliseResourcePath.
 */
#include "varn/package/ResourcePath.hpp"

#include <algorithm>

namespace varn {

std::optional<std::string> normaliseResourcePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = std::min(path.find('/', start), path.size());
        std::string_view step = path.substr(start, slash - start);
        start = slash + 1;
        // Removes the last step kept, and fails when none is left. "a//b/../c" grows to "a/b",
        // falls back to "a" and ends as "a/c".
        if (step == "..") {
            if (out.empty()) {
                return std::nullopt;
            }
            std::size_t last = out.rfind('/');
            out.resize(last == std::string::npos ? 0 : last);
        } else if (!step.empty() && step != ".") {
            if (!out.empty()) {
                out += '/';
            }
            out += step;
        }
    }
    return out;
}

std::optional<std::string> resourcePath(std::string_view path) {
    std::optional<std::string> normal = normaliseResourcePath(path);
    if (normal && (*normal == "res" || normal->starts_with("res/"))) {
        // Drops one leading "res/"; for a bare "res" the minimum is 3, leaving an empty path.
        normal->erase(0, std::min<std::size_t>(normal->size(), 4));
    }
    return normal;
}

std::string displayResourcePath(std::string_view path) {
    return "res/" + std::string(path);
}

std::optional<std::string> textureResourcePath(std::string_view texture) {
    if (texture.empty() || texture[0] == '/' || texture[0] == '\\') {
        return std::nullopt;
    }
    std::string path(texture);
    for (char& c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return std::nullopt;
        }
        // Converted before normalising, so that steps divided by backslashes are recognised too.
        if (c == '\\') {
            c = '/';
        }
    }
    std::optional<std::string> below = resourcePath(path);
    // An empty result means the res/ folder itself, which cannot be a texture.
    if (below && below->empty()) {
        return std::nullopt;
    }
    return below;
}

}  // namespace varn
