// Images into DDS textures the game reads: block-compressed by libsquish (BC1 for opaque colour, BC3 for colour with
// alpha, BC5 for the x and y of a normal map) or uncompressed 32-bit BGRA, each with its whole mip chain down to
// 1 x 1. The bytes depend only on the pixels and the format: the same image gives the same file run after run.
// Also PNG decoding (libspng), with every size checked against a limit before anything is allocated.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/texture/Image.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

enum class DdsFormat { bc1, bc3, bc5, bgra8 };

// "bc1", "bc3", "bc5" or "bgra8"; nothing for another text.
std::optional<DdsFormat> ddsFormatNamed(std::string_view name);

// The format an image is written in when none is asked for: BC5 for a normal map, BC3 when some pixel is not opaque,
// BC1 otherwise.
DdsFormat ddsFormatFor(const Image& image, bool normalMap);

// The DDS file of the image (a legacy header with FourCC DXT1, DXT5 or ATI2, or a 32-bit BGRA pixel format), every
// mip level of it. Images of any size: partial blocks at the edges are padded as the format requires.
std::string encodeDds(const Image& image, DdsFormat format);

// The widest and tallest image varn decodes or writes, and the most pixels.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 16384;
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t(1) << 26;

// A PNG image as RGBA8 (grey, palette and 16-bit images converted); an Error naming the file for a broken one or
// one over the limits above.
Image readPng(ByteView bytes, std::string_view name);

}  // namespace varn
