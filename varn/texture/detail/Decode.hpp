// The pixel decoders behind readDds: block-compressed formats through libsquish, uncompressed layouts through a
// table of bit masks. The caller has checked that the bytes hold the whole level.
#pragma once

#include "varn/core/Bytes.hpp"

#include <cstddef>
#include <cstdint>

namespace varn::detail {

enum class BlockFormat { BC1, BC2, BC3, BC4, BC5 };

// Bytes of one 4x4 block.
std::size_t blockBytes(BlockFormat format);

// A pixel layout of whole bytes whose channels sit at fixed bit masks. A luminance layout repeats its red mask in
// green and blue; a zero alpha mask means opaque; zero colour masks mean black.
struct MaskLayout {
    const char* name;
    std::uint32_t bits;  // 8, 16, 24 or 32
    std::uint32_t red, green, blue, alpha;
    bool luminance;
    int channels;  // what the layout carries, as in Image::channels
};

// Decode width x height pixels into rgba (width * height * 4 bytes). Return the channels the pixels carry.
int decodeBlocks(BlockFormat format, ByteView blocks, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba);
int decodeMasked(const MaskLayout& layout, ByteView pixels, std::uint32_t width, std::uint32_t height,
                 std::uint8_t* rgba);

}  // namespace varn::detail
