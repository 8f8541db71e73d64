// Model records back into the game's own files: a primitives file (vertex, index and stream sections behind the
// section table) and its visual description, so that the model reader reads them back into the same records.
// Only what the reader reads is written: render sets with their scene node names, geometry, primitive groups with
// origins and materials, the scene node tree and the bounding box. What a format cannot hold is an Error, never
// wrapped around: a bone index past 85, more vertices or indices than 32 bits count, an index outside its group.
#pragma once

#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class Diagnostics;

struct GameModelOptions {
    // The vertex format of every render set, one of the six ("xyznuv", ..., "set3/xyznuviiiwwtbpc"); empty: per
    // render set, the one it names when that is one of the six, else "xyznuviiiwwtb" when its vertices carry bone
    // indices and weights, "xyznuvtb" when they carry tangents and binormals, else "xyznuv".
    std::string format{};
    // Per render set, in order: its vertex format, which wins over format; a missing or empty entry leaves it to
    // format.
    std::vector<std::string> formats{};
    // The visual description as packed XML; off: as XML text.
    bool packedVisual = true;
    // Warnings (what the files cannot carry: a second stream of a render set) go here; null: standard.
    Diagnostics* diagnostics = nullptr;
};

// The bytes of both files; stem names the sections ("<stem>.vertices", or "<stem>_<n>.vertices" for several
// render sets).
struct GameModelBytes {
    std::string primitives;
    std::string visual;
};
GameModelBytes gameModelBytes(const Primitive& model, std::string_view stem, const GameModelOptions& options = {});
// The same from stored vertices (what an import makes): runs already in the chosen format are copied as they are.
GameModelBytes gameModelBytes(const ModelView& model, std::string_view stem, const GameModelOptions& options = {});

// Writes both files atomically; the sections are named after the primitives file's stem.
void writeGameModel(const Primitive& model, const std::filesystem::path& primitives,
                    const std::filesystem::path& visual, const GameModelOptions& options = {});
void writeGameModel(const ModelView& model, const std::filesystem::path& primitives,
                    const std::filesystem::path& visual, const GameModelOptions& options = {});

// The format the writer picks for a render set when none is forced.
std::string_view vertexFormatFor(const RenderSet& set);

}  // namespace varn
