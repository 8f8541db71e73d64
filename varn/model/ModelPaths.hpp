// How the files of one model are named: a primitives file (".primitives", or ".primitives_processed" for the
// processed form), the visual description beside it, and the outputs made from its stem. One rule for every
// caller (the converters, the exporter, Python), so a model pairs the same way wherever it is found.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// The extension of a path: its last component from the last dot on. A component whose only dots are leading ones
// (".primitives", "..x") has none.
std::string_view extensionOf(std::string_view path);
// The path without its extension.
std::string_view stemOf(std::string_view path);

// True for ".primitives" and ".primitives_processed" in any letter case.
bool isPrimitivesPath(std::string_view path);
// True for ".primitives_processed" in any letter case.
bool isProcessedPath(std::string_view path);

// The visual description beside a primitives file: "x.primitives" pairs with "x.visual", and
// "x.primitives_processed" with "x.visual_processed"; an extension written in capitals gives one in capitals
// ("X.PRIMITIVES" with "X.VISUAL"), any other spelling the lower-case one.
std::string visualPathOf(std::string_view primitives);
// The visual of a primitives file as it exists: the spelling of visualPathOf, else the lower-case, else the
// capital one, the first that exists says; visualPathOf when none does.
std::string findVisual(std::string_view primitives, const std::function<bool(const std::string&)>& exists);
// The visual of a primitives file on disk, as a case-blind file system finds it: visualPathOf when something is
// there, else the one file beside it whose name differs from that only in letter case (two such files are an
// Error naming both); visualPathOf when there is none.
std::string findVisualFile(std::string_view primitives);

// The material library of an OBJ file: its stem + ".mtl".
std::string materialLibraryPathOf(std::string_view obj);

// One model among the files of an installation.
struct ModelPair {
    std::string primitives;  // as listed
    std::string visual;      // the visual it pairs with, as listed when it is (else as visualPathOf names it)
    std::string stem;        // primitives without its extension, lower-cased: the model's name in outputs
    std::string shadowed;    // the plain primitives file that the processed one wins over, when both are listed
};

// Every model among paths, by stem (letter case ignored), sorted by stem: where both a processed and a plain
// primitives file share a stem, the processed one wins. A visual is matched in its exact spelling first, then
// in any letter case.
std::vector<ModelPair> pairModels(std::span<const std::string> paths);

}  // namespace varn
