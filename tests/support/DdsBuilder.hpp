// Writes DDS files of every layout the reader supports, for tests, fuzz seeds and benchmarks: the top level encoded
// from RGBA8 source pixels (libsquish for the block-compressed layouts), every further level, face and slice filled
// with a pattern of the right size.
#pragma once

#include "tests/support/LittleEndian.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varn::test {

enum class DdsLayout { BC1, BC2, BC3, BC4, BC5, RGBA8, BGRA8, BGRX8, BGR8, L8, A8, L8A8, R5G6B5, A1R5G5B5, A4R4G4B4 };

const char* ddsLayoutName(DdsLayout layout);
std::vector<DdsLayout> allDdsLayouts();
// Whether the layout has a DXGI format (BGR8 and L8A8 have none).
bool hasDxgiFormat(DdsLayout layout);

struct DdsShape {
    DdsLayout layout = DdsLayout::BGRA8;
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    bool dx10 = false;            // the DX10 extension header with a DXGI format
    std::uint32_t mips = 1;       // levels stored; written to the header when above 1
    bool cube = false;            // six faces
    std::uint32_t arraySize = 1;  // slices (DX10 only)
    bool fast = false;            // libsquish's quick range fit in place of its cluster fit
    std::uint32_t depth = 0;      // above 0: a volume texture of that many slices (each level halves them)
};

// A source picture (width * height * 4 bytes, RGBA): smooth ramps in every channel, alpha included.
std::vector<std::uint8_t> ddsPicture(std::uint32_t width, std::uint32_t height);
// A tangent-space normal map: red and green hold x and y, blue the z that makes the normal unit length.
std::vector<std::uint8_t> ddsNormalPicture(std::uint32_t width, std::uint32_t height);

std::string buildDds(const DdsShape& shape, const std::vector<std::uint8_t>& rgba);

// Offsets of header fields, for tests that patch them.
namespace ddsField {
inline constexpr std::size_t headerSize = 4, flags = 8, height = 12, width = 16, pitch = 20, mips = 28,
                             pixelFormatSize = 76, pixelFlags = 80, fourCc = 84, bits = 88, redMask = 92,
                             alphaMask = 104, caps2 = 112, dxgiFormat = 128, dimension = 132, misc = 136,
                             arraySize = 140, depth = 24;
}

}  // namespace varn::test
