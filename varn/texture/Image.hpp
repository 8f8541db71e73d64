// A decoded texture: RGBA8 pixels, rows top to bottom, and how many channels the texture really carries, so a
// writer can drop what is not there (alpha that is always opaque, colour that is always grey).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varn {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width * height * 4 bytes: red, green, blue, alpha. Grey textures repeat the grey value in red, green and blue.
    std::vector<std::uint8_t> rgba;
    // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
    int channels = 4;
    // The stored pixel format as the reader names it ("BC1", "BGRA8", ...); empty when the image was not read.
    std::string format;
};

}  // namespace varn
