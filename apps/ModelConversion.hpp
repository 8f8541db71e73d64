// What both programs need to convert one model: the names derived from a primitives file's path (extension, stem,
// visual) and the conversion itself. Header-only, shared by the command main and the varn tool's convert verb.
#pragma once

#include "varn/core/File.hpp"
#include "varn/varn.hpp"

#include <string>
#include <string_view>

namespace varn::apps {

// The extension of a path: its last component from the last dot on. A component whose only dots are leading ones
// (".primitives", "..x") has none, so the stem is the whole path.
inline std::string_view extensionOf(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t first = path.find_first_not_of('.', name);
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t dot = path.find_last_of('.');
    return dot == std::string_view::npos || dot < first ? std::string_view{} : path.substr(dot);
}

inline std::string_view stemOf(std::string_view path) {
    return path.substr(0, path.size() - extensionOf(path).size());
}

inline bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The visual description beside a primitives file: a processed primitives file pairs with a processed visual.
inline std::string visualFileOf(std::string_view primitives) {
    std::string visual = std::string(stemOf(primitives)) + ".visual";
    if (endsWith(primitives, "_processed")) {
        visual += "_processed";
    }
    return visual;
}

// Reads one model from its two files and hands it to the writer. The model stays a view into the primitives
// file's bytes: writers that can write from it make no record per vertex.
template <typename Writer>
void convertModel(const std::string& primitives, const std::string& visual, Writer& writer, const std::string& obj,
                  const std::string& mtl) {
    ModelReader reader;
    Bytes primitivesBytes = readFile(primitives);
    Bytes visualBytes = readFile(visual);
    ModelView model = reader.readView(primitivesBytes, primitives, visualBytes, visual);
    static_cast<ModelWriter&>(writer).writeView(model, obj, mtl);
}

}  // namespace varn::apps
