// What both programs need to convert one model: the names derived from a primitives file's path (extension, stem,
// visual) and the conversion itself. Header-only, shared by the command main and the varn tool's convert verb.
#pragma once

#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/varn.hpp"

#include <string>
#include <string_view>

namespace varn::apps {

using varn::extensionOf;
using varn::stemOf;

// The visual description beside a primitives file: a processed primitives file pairs with a processed visual.
// Files that come from a case-blind system are paired as it would pair them: the exact name first, then the one
// name beside it that differs only in letter case (two such names are an Error).
inline std::string visualFileOf(std::string_view primitives) {
    return findVisualFile(primitives);
}

// Reads one model from its two files and hands it to the writer. The model stays a view into the primitives
// file's bytes: writers that can write from it make no record per vertex.
template <typename Writer>
void convertModel(const std::string& primitives, const std::string& visual, Writer& writer, const std::string& obj,
                  const std::string& mtl) {
    ModelReader reader;
    Bytes primitivesBytes = readFile(platform::pathFromUtf8(primitives));
    Bytes visualBytes = readFile(platform::pathFromUtf8(visual));
    ModelView model = reader.readView(primitivesBytes, primitives, visualBytes, visual);
    static_cast<ModelWriter&>(writer).writeView(model, obj, mtl);
}

}  // namespace varn::apps
