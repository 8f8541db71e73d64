#include "varn/package/ResourcePath.hpp"

#include "varn/core/Ascii.hpp"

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

ResourceKind resourceKindOf(std::string_view path) {
    struct Named {
        std::string_view extension;
        ResourceKind kind;
    };
    static constexpr Named kinds[] = {
        {".primitives", ResourceKind::model}, {".primitives_processed", ResourceKind::model},
        {".model", ResourceKind::object},     {".dds", ResourceKind::texture},
        {".png", ResourceKind::texture},      {".bin", ResourceKind::space},
        {".ctree", ResourceKind::tree},       {".xml", ResourceKind::xml},
        {".visual", ResourceKind::xml},       {".visual_processed", ResourceKind::xml},
        {".def", ResourceKind::xml},          {".settings", ResourceKind::xml},
        {".chunk", ResourceKind::xml},        {".animation", ResourceKind::xml},
    };
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    for (const Named& k : kinds) {
        if (name.size() > k.extension.size() &&
            asciiLower(name.substr(name.size() - k.extension.size())) == k.extension) {
            return k.kind;
        }
    }
    return ResourceKind::file;
}

std::string_view resourceKindName(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::model:
            return "model";
        case ResourceKind::object:
            return "object";
        case ResourceKind::texture:
            return "texture";
        case ResourceKind::space:
            return "space";
        case ResourceKind::tree:
            return "tree";
        case ResourceKind::xml:
            return "xml";
        case ResourceKind::file:
            break;
    }
    return "file";
}

}  // namespace varn
