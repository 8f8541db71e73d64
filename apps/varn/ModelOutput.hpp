// The output formats of the varn tool's model verbs (convert, export) and the one way they write a model: the main
// output at the path given and, for OBJ with materials, the material library beside it under the same stem. The
// OBJ's "mtllib" line names the library by its bare file name, so importers find it whatever folder they start in.
#pragma once

#include "varn/gltf/GltfModelWriter.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn::tool {

struct OutputFormat {
    const char* name;      // on the command line
    std::string_view ext;  // of the main output
    // options: those of every writer, and those only glTF takes
    void (*write)(const Primitive& model, const std::filesystem::path& out, const GltfOptions& options);
};

std::span<const OutputFormat> outputFormats();
// The format of that name; nullptr when there is none.
const OutputFormat* findOutputFormat(std::string_view name);
// "obj, dae": the names for help texts.
std::string outputFormatNames();

// Every file a write of `format` puts at `out` (atomically, each one whole or not at all); a ".gltf" names its
// ".bin", which a model without geometry does not have.
std::vector<std::filesystem::path> outputFiles(const OutputFormat& format, const std::filesystem::path& out,
                                               const WriterOptions& options);
// "X,Y,Z" as three reals (the --scale option), or nothing when the text is not that.
std::optional<std::array<double, 3>> parseScale(std::string_view text);

// True for the formats that refer to PNG textures best (glTF, GLB).
bool prefersPng(const OutputFormat& format);

}  // namespace varn::tool
