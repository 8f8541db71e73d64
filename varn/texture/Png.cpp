#include "varn/texture/Png.hpp"

#include "varn/core/Cursor.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include <fmt/format.h>
#include <spng.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace varn {

namespace {

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

void check(int status, const char* what) {
    if (status != 0 && status != SPNG_EOI) {
        throw Error(ErrorKind::invalid, fmt::format("PNG encoding: {}: {}", what, spng_strerror(status)));
    }
}

// Where the encoder's bytes go: kept in memory, or handed to a file a megabyte at a time.
struct Output {
    std::string bytes;
    AtomicFile* file = nullptr;
    std::exception_ptr failure;  // a write that failed, thrown again once libspng has returned
};

int writeOut(spng_ctx*, void* user, void* data, std::size_t length) {
    auto* out = static_cast<Output*>(user);
    try {
        out->bytes.append(static_cast<const char*>(data), length);
        if (out->file != nullptr && out->bytes.size() >= (1u << 20)) {
            out->file->write(out->bytes);
            out->bytes.clear();
        }
        return 0;
    } catch (...) {
        out->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

std::uint8_t colourType(int channels) {
    switch (channels) {
        case 1:
            return SPNG_COLOR_TYPE_GRAYSCALE;
        case 2:
            return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
        case 3:
            return SPNG_COLOR_TYPE_TRUECOLOR;
        default:
            return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    }
}

void encode(const Image& image, Output& out, const PngOptions& options) {
    const std::size_t count = std::size_t{image.width} * image.height;
    if (image.width == 0 || image.height == 0 || image.rgba.size() != count * 4 || image.channels < 1 ||
        image.channels > 4) {
        throw Error(ErrorKind::invalid,
                    fmt::format("PNG encoding: not an image ({}x{}, {} channels, {} bytes of pixels)", image.width,
                                image.height, image.channels, image.rgba.size()));
    }
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        throw std::bad_alloc();
    }
    // A write that fails ends the encoding; its own error is the one to report.
    auto checkOut = [&out](int status, const char* what) {
        if (out.failure) {
            std::rethrow_exception(out.failure);
        }
        check(status, what);
    };
    checkOut(spng_set_png_stream(ctx.get(), writeOut, &out), "output");
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = colourType(image.channels);
    check(spng_set_ihdr(ctx.get(), &ihdr), "header");
    if (options.compression == PngCompression::none) {
        check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 0), "compression level");
        check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING), "row filters");
    } else {
        // zlib level 3 with adaptive row filters: on texture-like pictures about 2.3 times as fast as level 6, for
        // PNGs about a tenth larger.
        check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 3), "compression level");
    }
    checkOut(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
             "start");

    const std::size_t channels = static_cast<std::size_t>(image.channels);
    std::vector<std::uint8_t> row(channels == 4 ? 0 : image.width * channels);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.rgba.data() + std::size_t{y} * image.width * 4;
        if (channels == 4) {
            checkOut(spng_encode_row(ctx.get(), src, std::size_t{image.width} * 4), "row");
            continue;
        }
        std::uint8_t* dst = row.data();
        for (std::uint32_t x = 0; x < image.width; ++x, src += 4) {
            // Grey keeps red (grey textures repeat it in green and blue); alpha comes last.
            *dst++ = src[0];
            if (channels == 3) {
                *dst++ = src[1];
                *dst++ = src[2];
            } else if (channels == 2) {
                *dst++ = src[3];
            }
        }
        checkOut(spng_encode_row(ctx.get(), row.data(), row.size()), "row");
    }
}

}  // namespace

std::string encodePng(const Image& image, const PngOptions& options) {
    Output out;
    std::size_t pixels = std::size_t{image.width} * image.height;
    if (options.compression == PngCompression::none && image.rgba.size() == pixels * 4) {
        // Stored rows: each row and its filter byte, then the blocks' and chunks' heads and the other chunks.
        std::size_t rows =
            (std::size_t{image.width} * static_cast<std::size_t>(std::clamp(image.channels, 1, 4)) + 1) * image.height;
        out.bytes.reserve(rows + rows / 256 + 4096);
    }
    encode(image, out, options);
    return std::move(out.bytes);
}

void writePng(const Image& image, const std::filesystem::path& path) {
    AtomicFile file(path);
    Output out;
    out.file = &file;
    encode(image, out, {});
    file.write(out.bytes);
    file.commit();
}

std::optional<std::string> pngProblem(ByteView bytes) {
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
    if (!ctx) {
        return "out of memory";
    }
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_chunk_limits(ctx.get(), std::size_t(1) << 26, std::size_t(1) << 26);
    int status = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    std::size_t size = 0;
    if (status == 0) {
        status = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    }
    if (status == 0) {
        status = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE);
    }
    struct spng_ihdr header {};
    if (status == 0) {
        status = spng_get_ihdr(ctx.get(), &header);
    }
    if (status == 0) {
        std::vector<unsigned char> row(size / std::max<std::uint32_t>(header.height, 1));
        do {
            status = spng_decode_row(ctx.get(), row.data(), row.size());
        } while (status == 0);
    }
    if (status != 0 && status != SPNG_EOI) {
        return std::string(spng_strerror(status));
    }
    return std::nullopt;
}

PngSize pngSize(ByteView bytes, std::string_view name) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    Cursor in(bytes, 0, name);
    if (in.text(signature.size(), "PNG signature") != signature) {
        throw Error(ErrorKind::invalid, "not a PNG image: no PNG signature", std::string(name), 0);
    }
    in.skip(4, "IHDR chunk length");
    if (in.text(4, "IHDR chunk type") != "IHDR") {
        throw Error(ErrorKind::invalid, "not a PNG image: the first chunk is not IHDR", std::string(name), 12);
    }
    // PNG numbers are big-endian.
    auto big = [&](std::string_view what) {
        std::uint32_t value = 0;
        for (std::byte b : in.bytes(4, what)) {
            value = value << 8 | static_cast<std::uint8_t>(b);
        }
        return value;
    };
    PngSize size;
    size.width = big("width");
    size.height = big("height");
    return size;
}

}  // namespace varn
