#include "varn/texture/DdsWriter.hpp"

#include "varn/core/Error.hpp"

#include <fmt/format.h>
#include <spng.h>
#include <squish.h>

#include <algorithm>
#include <memory>

namespace varn {

namespace {

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

constexpr std::uint32_t fourCc(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

// The next mip level: each pixel the mean of the 2 x 2 (or 2 x 1 at an odd edge) pixels below it, rounded.
Image halved(const Image& image) {
    Image out;
    out.width = std::max<std::uint32_t>(1, image.width / 2);
    out.height = std::max<std::uint32_t>(1, image.height / 2);
    out.channels = image.channels;
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
            std::uint32_t y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
            for (int c = 0; c < 4; ++c) {
                auto at = [&](std::uint32_t px, std::uint32_t py) {
                    return unsigned(image.rgba[(std::size_t(py) * image.width + px) * 4 + c]);
                };
                unsigned sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
                out.rgba[(std::size_t(y) * out.width + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return out;
}

std::uint32_t levels(std::uint32_t width, std::uint32_t height) {
    std::uint32_t n = 1;
    while (width > 1 || height > 1) {
        width = std::max<std::uint32_t>(1, width / 2);
        height = std::max<std::uint32_t>(1, height / 2);
        ++n;
    }
    return n;
}

void checkSize(const Image& image, std::string_view what) {
    if (image.width == 0 || image.height == 0 || image.width > MAX_IMAGE_SIDE || image.height > MAX_IMAGE_SIDE ||
        std::uint64_t(image.width) * image.height > MAX_IMAGE_PIXELS) {
        throw Error(ErrorKind::limit, fmt::format("{}: {} x {} pixels, outside 1 to {} a side and {} in all", what,
                                                  image.width, image.height, MAX_IMAGE_SIDE, MAX_IMAGE_PIXELS));
    }
    if (image.rgba.size() != std::size_t(image.width) * image.height * 4) {
        throw Error(ErrorKind::invalid, fmt::format("{}: {} bytes of pixels for {} x {}", what, image.rgba.size(),
                                                    image.width, image.height));
    }
}

}  // namespace

std::optional<DdsFormat> ddsFormatNamed(std::string_view name) {
    if (name == "bc1") return DdsFormat::bc1;
    if (name == "bc3") return DdsFormat::bc3;
    if (name == "bc5") return DdsFormat::bc5;
    if (name == "bgra8") return DdsFormat::bgra8;
    return std::nullopt;
}

DdsFormat ddsFormatFor(const Image& image, bool normalMap) {
    if (normalMap) {
        return DdsFormat::bc5;
    }
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] != 255) {
            return DdsFormat::bc3;
        }
    }
    return DdsFormat::bc1;
}

std::string encodeDds(const Image& image, DdsFormat format) {
    checkSize(image, "DDS writing");
    const std::uint32_t count = levels(image.width, image.height);
    const bool compressed = format != DdsFormat::bgra8;
    const int flags = format == DdsFormat::bc1   ? squish::kDxt1
                      : format == DdsFormat::bc3 ? squish::kDxt5
                                                 : squish::kBc5;
    std::uint32_t topSize = compressed ? static_cast<std::uint32_t>(squish::GetStorageRequirements(
                                             static_cast<int>(image.width), static_cast<int>(image.height), flags))
                                       : image.width * 4;

    std::string out = "DDS ";
    putU32(out, 124);
    // caps, height, width, pixel format, mip count, and the linear size or the pitch.
    putU32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | (compressed ? 0x80000 : 0x8));
    putU32(out, image.height);
    putU32(out, image.width);
    putU32(out, topSize);
    putU32(out, 0);  // depth
    putU32(out, count);
    out.append(11 * 4, '\0');
    putU32(out, 32);
    if (compressed) {
        putU32(out, 0x4);  // FourCC
        putU32(out, format == DdsFormat::bc1 ? fourCc("DXT1") : format == DdsFormat::bc3 ? fourCc("DXT5")
                                                                                        : fourCc("ATI2"));
        out.append(5 * 4, '\0');
    } else {
        putU32(out, 0x40 | 0x1);  // RGB with alpha
        putU32(out, 0);
        putU32(out, 32);
        putU32(out, 0x00FF0000);
        putU32(out, 0x0000FF00);
        putU32(out, 0x000000FF);
        putU32(out, 0xFF000000);
    }
    putU32(out, 0x1000 | (count > 1 ? 0x400008 : 0));  // texture, mip map, complex
    out.append(4 * 4, '\0');

    Image level = image;
    for (std::uint32_t l = 0; l < count; ++l) {
        if (l > 0) {
            level = halved(level);
        }
        if (compressed) {
            int size = squish::GetStorageRequirements(static_cast<int>(level.width), static_cast<int>(level.height),
                                                      flags);
            std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(size));
            squish::CompressImage(level.rgba.data(), static_cast<int>(level.width), static_cast<int>(level.height),
                                  &out[at], flags | squish::kColourClusterFit);
        } else {
            for (std::size_t i = 0; i < level.rgba.size(); i += 4) {
                out += static_cast<char>(level.rgba[i + 2]);
                out += static_cast<char>(level.rgba[i + 1]);
                out += static_cast<char>(level.rgba[i]);
                out += static_cast<char>(level.rgba[i + 3]);
            }
        }
    }
    return out;
}

Image readPng(ByteView bytes, std::string_view name) {
    struct Free {
        void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
    };
    std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(0));
    if (!ctx) {
        throw Error(ErrorKind::io, "PNG decoding: no memory for the decoder", std::string(name));
    }
    auto fail = [&](int status, const char* what) {
        throw Error(ErrorKind::invalid, fmt::format("not a PNG image varn reads ({}: {})", what, spng_strerror(status)),
                    std::string(name));
    };
    // Chunks are capped as well as the image (below): a file of a few bytes cannot ask for gigabytes.
    spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    if (int s = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); s != 0) {
        fail(s, "buffer");
    }
    spng_ihdr ihdr{};
    if (int s = spng_get_ihdr(ctx.get(), &ihdr); s != 0) {
        fail(s, "header");
    }
    Image out;
    out.width = ihdr.width;
    out.height = ihdr.height;
    if (out.width == 0 || out.height == 0 || out.width > MAX_IMAGE_SIDE || out.height > MAX_IMAGE_SIDE ||
        std::uint64_t(out.width) * out.height > MAX_IMAGE_PIXELS) {
        throw Error(ErrorKind::limit,
                    fmt::format("a PNG image of {} x {} pixels, over the limit of {} a side and {} in all", out.width,
                                out.height, MAX_IMAGE_SIDE, MAX_IMAGE_PIXELS),
                    std::string(name));
    }
    std::size_t size = 0;
    if (int s = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); s != 0) {
        fail(s, "size");
    }
    if (size != std::size_t(out.width) * out.height * 4) {
        fail(SPNG_EOVERFLOW, "size");
    }
    out.rgba.resize(size);
    if (int s = spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); s != 0) {
        fail(s, "pixels");
    }
    out.format = "PNG";
    out.channels = 4;
    return out;
}

}  // namespace varn
