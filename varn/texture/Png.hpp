// PNG writing for decoded textures, and the size a PNG file's header gives. The bytes written depend only on the
// pixels (and the zlib build): no time or text chunks, fixed compression settings, so the same image gives the same
// file run after run.
#pragma once

#include "varn/texture/Image.hpp"

#include "varn/core/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// How much work goes into making the PNG small: standard (zlib level 3 with adaptive row filters) or none (the
// rows stored as they are: some twenty times as fast and about twice as large, for an image handed on at once,
// as the viewer's page takes its textures).
enum class PngCompression { standard, none };
struct PngOptions {
    PngCompression compression = PngCompression::standard;
};

// The image as a PNG file in memory: grey, grey and alpha, RGB or RGBA after image.channels, 8 bits per channel.
std::string encodePng(const Image& image, const PngOptions& options = {});

// The same bytes streamed to path atomically (temporary file beside it, then rename).
void writePng(const Image& image, const std::filesystem::path& path);

// What keeps bytes from being a PNG image that decodes (a bad signature, a broken chunk, pixels that do not
// decode), or nothing when they are one. Decoded a row at a time, so a huge image costs one row of memory.
std::optional<std::string> pngProblem(ByteView bytes);

// The width and height a PNG file's header chunk (IHDR, first after the signature) gives, nothing decoded. An Error
// naming the file and the offset when the bytes do not start as a PNG file does.
struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
PngSize pngSize(ByteView bytes, std::string_view name);

}  // namespace varn
