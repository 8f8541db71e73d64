/*
 * Expands stored pixels to RGBA8 and returns how many channels they really carry. decodeBlocks
 * sends each 4x4 block through decodeBlock and libsquish, then copies the part inside the image;
 * decodeMasked cuts channels out of packed pixels with tables built once per call. Neither checks
 * lengths: the caller must pass a complete level and room for width * height * 4 bytes.
 */
#include "varn/texture/detail/Decode.hpp"

#include <squish.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace varn::detail {

namespace {

// libsquish decodes BC4 and BC5 blocks as colour blocks; their channel blocks have the layout of a BC3 alpha block,
// so each goes through the BC3 decoder behind an all-black colour block and comes out as alpha.
void decodeChannelBlock(const std::byte* block, std::array<std::uint8_t, 64>& out) {
    std::array<std::byte, 16> bc3{};
    // A BC3 block has its alpha half first, so the 8 bytes go to the front and the zeros behind
    // them are the black colour block.
    std::memcpy(bc3.data(), block, 8);
    squish::Decompress(out.data(), bc3.data(), squish::kDxt5);
}

// Clamping at zero keeps the square root real when x and y are too long together: 255 and 128 give
// z = 0, stored as 128. The flat normal 128, 128 gives 255.
std::uint8_t reconstructZ(std::uint8_t x, std::uint8_t y) {
    double nx = x / 127.5 - 1.0;
    double ny = y / 127.5 - 1.0;
    double z = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
    return static_cast<std::uint8_t>(std::lround((z + 1.0) * 127.5));
}

// Decodes one block into 16 RGBA pixels, row by row.
void decodeBlock(BlockFormat format, const std::byte* block, std::array<std::uint8_t, 64>& px) {
    switch (format) {
        case BlockFormat::BC1:
            squish::Decompress(px.data(), block, squish::kDxt1);
            return;
        case BlockFormat::BC2:
            squish::Decompress(px.data(), block, squish::kDxt3);
            return;
        case BlockFormat::BC3:
            squish::Decompress(px.data(), block, squish::kDxt5);
            return;
        case BlockFormat::BC4: {
            decodeChannelBlock(block, px);
            for (std::size_t i = 0; i < 16; ++i) {
                std::uint8_t v = px[4 * i + 3];
                px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = v;
                px[4 * i + 3] = 255;
            }
            return;
        }
        case BlockFormat::BC5: {
            // Both halves decode into the alpha position, so the second needs its own buffer. Each
            // pixel's red is read from px before its alpha is overwritten with 255.
            std::array<std::uint8_t, 64> y;
            decodeChannelBlock(block, px);
            decodeChannelBlock(block + 8, y);
            for (std::size_t i = 0; i < 16; ++i) {
                std::uint8_t r = px[4 * i + 3];
                std::uint8_t g = y[4 * i + 3];
                px[4 * i] = r;
                px[4 * i + 1] = g;
                px[4 * i + 2] = reconstructZ(r, g);
                px[4 * i + 3] = 255;
            }
            return;
        }
    }
}

struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::array<std::uint8_t, 256> to8{};  // the channel's values scaled to 0..255
};

// Fills the table with rounded values: for a 5-bit mask max is 31, so 16 becomes (4080 + 15) / 31
// = 132 and 31 becomes 255. The mask's bits must be contiguous. A zero mask returns early, since
// its shift would be 32.
Channel channelOf(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) {
        return c;
    }
    c.shift = std::countr_zero(mask);
    std::uint32_t max = mask >> c.shift;  // at most 255: the table only holds masks of 8 bits or fewer
    for (std::uint32_t v = 0; v <= max; ++v) {
        c.to8[v] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
    return c;
}

// The absent value stands in for a channel without a mask: 0 for colours, which makes A8 black,
// and 255 for alpha, which makes the pixel opaque.
std::uint8_t take(const Channel& c, std::uint32_t pixel, std::uint8_t absent) {
    return c.mask == 0 ? absent : c.to8[(pixel & c.mask) >> c.shift];
}

}  // namespace

std::size_t blockBytes(BlockFormat format) {
    return format == BlockFormat::BC1 || format == BlockFormat::BC4 ? 8 : 16;
}

int decodeBlocks(BlockFormat format, ByteView blocks, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba) {
    const std::size_t size = blockBytes(format);
    const std::size_t across = (width + 3) / 4;
    const std::size_t down = (height + 3) / 4;
    const std::byte* block = blocks.data();
    std::uint8_t minAlpha = 255;
    std::array<std::uint8_t, 64> px;
    for (std::size_t by = 0; by < down; ++by) {
        const std::size_t rows = std::min<std::size_t>(4, height - by * 4);
        for (std::size_t bx = 0; bx < across; ++bx, block += size) {
            decodeBlock(format, block, px);
            // Edge blocks are decoded whole but copied in part: at width 6 the second block
            // supplies two columns.
            const std::size_t cols = std::min<std::size_t>(4, width - bx * 4);
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint8_t* dst = rgba + ((by * 4 + r) * width + bx * 4) * 4;
                std::memcpy(dst, px.data() + r * 16, cols * 4);
                for (std::size_t c = 0; c < cols; ++c) {
                    // Only copied pixels count, so transparent texels in the cut-off part of an
                    // edge block do not turn BC1 into four channels.
                    minAlpha = std::min(minAlpha, dst[4 * c + 3]);
                }
            }
        }
    }
    switch (format) {
        case BlockFormat::BC1:
            // Alpha only where a block uses its transparent colour.
            return minAlpha == 255 ? 3 : 4;
        case BlockFormat::BC2:
        case BlockFormat::BC3:
            return 4;
        case BlockFormat::BC4:
            return 1;
        case BlockFormat::BC5:
            return 3;
    }
    return 4;
}

int decodeMasked(const MaskLayout& layout, ByteView pixels, std::uint32_t width, std::uint32_t height,
                 std::uint8_t* rgba) {
    const Channel red = channelOf(layout.red);
    // Luminance layouts reuse the red mask here and for blue, which repeats the grey value in all
    // three colours.
    const Channel green = channelOf(layout.luminance ? layout.red : layout.green);
    const Channel blue = channelOf(layout.luminance ? layout.red : layout.blue);
    const Channel alpha = channelOf(layout.alpha);
    const std::size_t step = layout.bits / 8;
    const std::size_t count = std::size_t{width} * height;
    const std::byte* p = pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += step, rgba += 4) {
        std::uint32_t pixel = 0;
        for (std::size_t b = 0; b < step; ++b) {
            // Built byte by byte, so host byte order and alignment do not matter and 3-byte pixels
            // work too. The R5G6B5 bytes 00 F8 give 0xF800: red 31, scaled to 255, with green and
            // blue 0.
            pixel |= std::to_integer<std::uint32_t>(p[b]) << (8 * b);
        }
        rgba[0] = take(red, pixel, 0);
        rgba[1] = take(green, pixel, 0);
        rgba[2] = take(blue, pixel, 0);
        rgba[3] = take(alpha, pixel, 255);
    }
    return layout.channels;
}

}  // namespace varn::detail
