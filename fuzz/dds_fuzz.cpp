// DDS reader over arbitrary bytes, its pixels then written as PNG: an image or a varn::Error, nothing else.
#include "fuzz/fuzz.hpp"
#include "tests/support/DdsBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        varn::Image image = varn::readDds({reinterpret_cast<const std::byte*>(data), size}, "fuzz.dds",
                                           &varn::Diagnostics::silent());
        (void)varn::encodePng(image);
    } catch (const varn::Error&) {
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    using namespace varn::test;
    std::vector<std::string> seeds;
    // Neither side is a multiple of four: a layout in 4 x 4 blocks needs 2 x 1 of them for 5 x 3
    // pixels, and each block reaches past the picture's edge.
    for (DdsLayout layout : allDdsLayouts()) {
        seeds.push_back(buildDds({.layout = layout, .width = 5, .height = 3, .mips = 2}, ddsPicture(5, 3)));
        if (hasDxgiFormat(layout)) {
            seeds.push_back(
                buildDds({.layout = layout, .width = 4, .height = 4, .dx10 = true, .arraySize = 2}, ddsPicture(4, 4)));
        }
    }
    seeds.push_back(buildDds({.layout = DdsLayout::BC1, .width = 4, .height = 4, .cube = true}, ddsPicture(4, 4)));
    return seeds;
}
