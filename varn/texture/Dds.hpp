// DDS textures into RGBA8 pixels: the top mip level of a 2D texture, or of the first face of a cube map or the first
// slice of an array (with a warning). Reads the legacy header and the DX10 extension; decodes BC1-BC5 and the common
// uncompressed layouts. Safe for untrusted input: every size in the header is checked against the bytes before
// anything is allocated, and bad input ends in a varn::Error naming the file and the offset of the bad field.
// A pure function of its bytes: no state, safe to call from many threads at once.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/texture/Image.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// name: the file or entry name used in errors and warnings. What the reader passes over (the other faces of a cube
// map, the other slices of an array) is a warning "<name>: <what>" on diagnostics (null: Diagnostics::standard()).
//
// BC4 gives grey. BC5 holds the x and y of a tangent-space normal map in red and green; blue gets the z that makes
// the normal unit length, z = sqrt(1 - x^2 - y^2) with x, y mapped from 0..255 to -1..1 (0 when x^2 + y^2 > 1), so
// the picture is an ordinary normal map. A8 gives black with that alpha.
Image readDds(ByteView bytes, std::string_view name, Diagnostics* diagnostics = nullptr);

// The bytes of the RGBA pixels that readDds would make, from the header's width and height alone, so a caller with
// a memory budget can wait or refuse before decoding; 0 for bytes too short to be a DDS header.
std::uint64_t decodedDdsBytes(ByteView bytes);

// Reads a DDS file and writes its top level as PNG (atomically), the reader's warnings on diagnostics.
void convertDdsToPng(const std::filesystem::path& input, const std::filesystem::path& output,
                     Diagnostics* diagnostics = nullptr);

}  // namespace varn
