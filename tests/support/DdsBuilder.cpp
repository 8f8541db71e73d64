#include "tests/support/DdsBuilder.hpp"

#include <squish.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace varn::test {

namespace {

// A null fourCc marks an uncompressed layout, and that test picks the path everywhere below. Block
// rows then need squishFlags, the others bits and the four masks. A mask of 0 means the layout
// lacks that channel.
struct LayoutInfo {
    DdsLayout layout;
    const char* name;
    const char* fourCc;  // block-compressed layouts
    std::uint32_t flags, bits, red, green, blue, alpha;
    std::uint32_t dxgi;  // 0: none
    int squishFlags;
};

constexpr std::uint32_t kRgb = 0x40, kAlphaPixels = 0x1, kAlphaOnly = 0x2, kLuminance = 0x20000, kFourCc = 0x4;

// The rows must stand in the order of the DdsLayout enumerators, since info() uses the
// enumerator's value as the index. A new layout needs its row at the same position.
const LayoutInfo kInfo[] = {
    {DdsLayout::BC1, "BC1", "DXT1", kFourCc, 0, 0, 0, 0, 0, 71, squish::kDxt1},
    {DdsLayout::BC2, "BC2", "DXT3", kFourCc, 0, 0, 0, 0, 0, 74, squish::kDxt3},
    {DdsLayout::BC3, "BC3", "DXT5", kFourCc, 0, 0, 0, 0, 0, 77, squish::kDxt5},
    {DdsLayout::BC4, "BC4", "ATI1", kFourCc, 0, 0, 0, 0, 0, 80, squish::kBc4},
    {DdsLayout::BC5, "BC5", "ATI2", kFourCc, 0, 0, 0, 0, 0, 83, squish::kBc5},
    {DdsLayout::RGBA8, "RGBA8", nullptr, kRgb | kAlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28, 0},
    {DdsLayout::BGRA8, "BGRA8", nullptr, kRgb | kAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87, 0},
    {DdsLayout::BGRX8, "BGRX8", nullptr, kRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88, 0},
    {DdsLayout::BGR8, "BGR8", nullptr, kRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0},
    {DdsLayout::L8, "L8", nullptr, kLuminance, 8, 0xFF, 0, 0, 0, 61, 0},
    {DdsLayout::A8, "A8", nullptr, kAlphaOnly, 8, 0, 0, 0, 0xFF, 65, 0},
    {DdsLayout::L8A8, "L8A8", nullptr, kLuminance | kAlphaPixels, 16, 0xFF, 0, 0, 0xFF00, 0, 0},
    {DdsLayout::R5G6B5, "R5G6B5", nullptr, kRgb, 16, 0xF800, 0x7E0, 0x1F, 0, 85, 0},
    {DdsLayout::A1R5G5B5, "A1R5G5B5", nullptr, kRgb | kAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 86, 0},
    {DdsLayout::A4R4G4B4, "A4R4G4B4", nullptr, kRgb | kAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000, 115, 0},
};

const LayoutInfo& info(DdsLayout layout) {
    return kInfo[static_cast<std::size_t>(layout)];
}

// The value v (0..255) at the bit position of mask, rounded to the mask's width.
std::uint32_t pack(std::uint8_t v, std::uint32_t mask) {
    // Without this return an absent channel would give a shift count of 32, which is undefined for
    // a 32-bit value.
    if (mask == 0) {
        return 0;
    }
    // With mask 0x7E0 the shift is 5 and max is 63, so v = 128 becomes (128 * 63 + 127) / 255 =
    // 32, stored as 0x400. Adding 127 rounds to the nearest step rather than down.
    int shift = std::countr_zero(mask);
    std::uint32_t max = mask >> shift;
    return ((v * max + 127) / 255) << shift;
}

// Partly filled blocks count as whole ones: 5 x 3 pixels in BC1 take 2 * 1 blocks of 8 bytes, 16
// in all. Uncompressed rows follow each other without padding, so 3 pixels of BGR8 are 9 bytes.
std::uint64_t levelBytes(const LayoutInfo& li, std::uint64_t w, std::uint64_t h) {
    if (li.fourCc != nullptr) {
        std::uint64_t block = li.layout == DdsLayout::BC1 || li.layout == DdsLayout::BC4 ? 8 : 16;
        return ((w + 3) / 4) * ((h + 3) / 4) * block;
    }
    return w * h * (li.bits / 8);
}

// Needs width * height * 4 bytes in rgba, which buildDds checks before it calls.
std::string encodeTop(const LayoutInfo& li, const DdsShape& shape, const std::vector<std::uint8_t>& rgba) {
    // The string gets its full size first because CompressImage writes straight into its memory.
    std::string out(levelBytes(li, shape.width, shape.height), '\0');
    if (li.fourCc != nullptr) {
        int flags = li.squishFlags | (shape.fast ? squish::kColourRangeFit : squish::kColourClusterFit);
        squish::CompressImage(rgba.data(), static_cast<int>(shape.width), static_cast<int>(shape.height), out.data(),
                              flags);
        return out;
    }
    // The 32-bit case of the mask below stands apart because shifting a 32-bit 1 by 32 is
    // undefined. For BGRX8 the uncovered bits come to 0xFF000000.
    const std::size_t step = li.bits / 8;
    // Bits no mask covers get ones, so a reader that takes them for a channel shows it.
    const std::uint32_t unused =
        ~(li.red | li.green | li.blue | li.alpha) & (li.bits == 32 ? 0xFFFFFFFFu : (1u << li.bits) - 1);
    // Zero masks drop channels here: L8 takes its value from red alone, A8 from alpha alone.
    for (std::size_t i = 0; i < std::size_t{shape.width} * shape.height; ++i) {
        const std::uint8_t* p = &rgba[4 * i];
        std::uint32_t px =
            pack(p[0], li.red) | pack(p[1], li.green) | pack(p[2], li.blue) | pack(p[3], li.alpha) | unused;
        // Low byte first and only as many bytes as the pixel has: 0xF800 in R5G6B5 is written as
        // 00 F8.
        for (std::size_t b = 0; b < step; ++b) {
            out[i * step + b] = static_cast<char>((px >> (8 * b)) & 0xFF);
        }
    }
    return out;
}

}  // namespace

const char* ddsLayoutName(DdsLayout layout) {
    return info(layout).name;
}

// Reads the table itself, so a layout added there turns up here too.
std::vector<DdsLayout> allDdsLayouts() {
    std::vector<DdsLayout> all;
    for (const LayoutInfo& li : kInfo) {
        all.push_back(li.layout);
    }
    return all;
}

// buildDds refuses the DX10 header for layouts where this is false.
bool hasDxgiFormat(DdsLayout layout) {
    return info(layout).dxgi != 0;
}

std::vector<std::uint8_t> ddsPicture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Ramps of 4 per pixel that start again every 64 pixels, where blocks start: gentle enough for the
            // block codecs, steep enough that a pixel read from the wrong place shows.
            const std::uint32_t u = x % 64, v = y % 64;
            std::uint8_t* p = &px[(std::size_t{y} * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(u * 4);
            p[1] = static_cast<std::uint8_t>(v * 4);
            // With u and v at most 63, blue stays at 3 or above and alpha at 66 or above, so
            // neither subtraction wraps.
            p[2] = static_cast<std::uint8_t>(255 - (u + v) * 2);
            p[3] = static_cast<std::uint8_t>(255 - u * 2 - v);
        }
    }
    return px;
}

std::vector<std::uint8_t> ddsNormalPicture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // A dome: normals tilt up to 45 degrees away from the middle.
            double nx = (x + 0.5) / width - 0.5;
            double ny = (y + 0.5) / height - 0.5;
            // nx and ny stay within half a unit of zero, so their squares sum to less than 0.5 and
            // the root is real.
            double nz = std::sqrt(1.0 - nx * nx - ny * ny);
            std::uint8_t* p = &px[(std::size_t{y} * width + x) * 4];
            // Maps -1..1 to 0..255; a component of 0 gives 127.5, which lround takes to 128.
            p[0] = static_cast<std::uint8_t>(std::lround((nx + 1) * 127.5));
            p[1] = static_cast<std::uint8_t>(std::lround((ny + 1) * 127.5));
            p[2] = static_cast<std::uint8_t>(std::lround((nz + 1) * 127.5));
            p[3] = 255;
        }
    }
    return px;
}

std::string buildDds(const DdsShape& shape, const std::vector<std::uint8_t>& rgba) {
    const LayoutInfo& li = info(shape.layout);
    if (rgba.size() != std::size_t{shape.width} * shape.height * 4 || (shape.dx10 && li.dxgi == 0) ||
        (shape.arraySize > 1 && !shape.dx10)) {
        throw std::invalid_argument("buildDds: impossible shape");
    }
    const std::uint32_t pitchFlag = 0x8, linearSizeFlag = 0x80000, mipsFlag = 0x20000;
    const std::uint32_t required = 0x1 | 0x2 | 0x4 | 0x1000;  // caps, height, width, pixel format
    std::string top = encodeTop(li, shape, rgba);
    const bool blocks = li.fourCc != nullptr;

    std::string out = "DDS ";
    putU32(out, 124);
    const bool volume = shape.depth > 0;
    putU32(out, required | (blocks ? linearSizeFlag : pitchFlag) | (shape.mips > 1 ? mipsFlag : 0) |
                    (volume ? 0x800000 : 0));
    putU32(out, shape.height);
    putU32(out, shape.width);
    putU32(out, static_cast<std::uint32_t>(blocks ? top.size() : std::size_t{shape.width} * (li.bits / 8)));
    putU32(out, shape.depth);
    putU32(out, shape.mips > 1 ? shape.mips : 0);
    out.append(44, '\0');
    putU32(out, 32);
    if (shape.dx10) {
        putU32(out, kFourCc);
        out += "DX10";
        for (int i = 0; i < 5; ++i) {
            putU32(out, 0);
        }
    } else {
        putU32(out, li.flags);
        if (blocks) {
            out += li.fourCc;
        } else {
            putU32(out, 0);
        }
        for (std::uint32_t v : {li.bits, li.red, li.green, li.blue, li.alpha}) {
            putU32(out, v);
        }
    }
    putU32(out, 0x1000 | (shape.mips > 1 ? 0x400008 : 0) | (shape.cube ? 0x8 : 0));  // caps
    putU32(out, shape.cube && !shape.dx10 ? 0x200 | 0xFC00 : volume ? 0x200000 : 0);  // caps2: six faces, volume
    out.append(12, '\0');
    if (shape.dx10) {
        putU32(out, li.dxgi);
        putU32(out, volume ? 4 : 3);  // 3D or 2D
        putU32(out, shape.cube ? 0x4 : 0);
        putU32(out, shape.arraySize);
        putU32(out, 0);
    }

    if (volume) {
        // Each level holds its slices together: the top level's first slice first.
        for (std::uint32_t level = 0; level < std::max(shape.mips, 1u); ++level) {
            std::uint64_t n = levelBytes(li, std::max(shape.width >> level, 1u), std::max(shape.height >> level, 1u));
            for (std::uint32_t slice = 0; slice < std::max(shape.depth >> level, 1u); ++slice) {
                if (level == 0 && slice == 0) {
                    out += top;
                } else {
                    out.append(static_cast<std::size_t>(n), static_cast<char>(0x5A + slice));
                }
            }
        }
        return out;
    }
    const std::uint32_t faces = shape.arraySize * (shape.cube ? 6 : 1);
    for (std::uint32_t face = 0; face < faces; ++face) {
        for (std::uint32_t level = 0; level < std::max(shape.mips, 1u); ++level) {
            if (face == 0 && level == 0) {
                out += top;
                continue;
            }
            std::uint64_t n = levelBytes(li, std::max(shape.width >> level, 1u), std::max(shape.height >> level, 1u));
            out.append(static_cast<std::size_t>(n), static_cast<char>(0x5A + face));
        }
    }
    return out;
}

}  // namespace varn::test
