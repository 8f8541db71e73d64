#include "varn/texture/Dds.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Cursor.hpp"
#include "varn/core/File.hpp"
#include "varn/texture/Png.hpp"
#include "varn/texture/detail/Decode.hpp"

#include <fmt/format.h>

#include <bit>
#include <optional>
#include <variant>

namespace varn {

namespace {

using detail::BlockFormat;
using detail::MaskLayout;

constexpr std::uint32_t kMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kPixelFormatSize = 32;
// Field offsets in the file, for errors that point at a field read earlier.
constexpr std::uint64_t kHeightAt = 12, kWidthAt = 16, kPitchAt = 20, kMipsAt = 28, kPixelFormatAt = 76, kFourCcAt = 84,
                        kCaps2At = 112, kDepthAt = 24, kFormatAt = 128, kDimensionAt = 132, kArraySizeAt = 140;

// Header flags.
constexpr std::uint32_t kPitchFlag = 0x8, kLinearSizeFlag = 0x80000;
// Pixel format flags.
constexpr std::uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCc = 0x4, kRgb = 0x40, kLuminance = 0x20000;
// caps2.
constexpr std::uint32_t kCubeMap = 0x200, kCubeFaces = 0xFC00, kVolume = 0x200000;
// DX10 extension.
constexpr std::uint32_t kDimension1D = 2, kDimension2D = 3, kDimension3D = 4, kMiscCube = 0x4;

// Larger sides than any graphics API accepts; keeps every size below in 64 bits.
constexpr std::uint32_t kMaxSide = 1u << 20;

// Row numbers of kLayouts: both lists must keep the same order, since the format lookups pick rows
// by these names.
enum Layout { RGBA8, BGRA8, BGRX8, RGBX8, BGR8, L8, A8, L8A8, R5G6B5, A1R5G5B5, X1R5G5B5, A4R4G4B4 };

// The masks apply to a pixel read as a little-endian number, so the red mask 0xFF of RGBA8 is its
// first byte. Luminance rows fill in only the red mask, which then serves all three colours. A8
// counts two channels because it is written as grey and alpha.
constexpr MaskLayout kLayouts[] = {
    {"RGBA8", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false, 4},
    {"BGRA8", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, false, 4},
    {"BGRX8", 32, 0xFF0000, 0xFF00, 0xFF, 0, false, 3},
    {"RGBX8", 32, 0xFF, 0xFF00, 0xFF0000, 0, false, 3},
    {"BGR8", 24, 0xFF0000, 0xFF00, 0xFF, 0, false, 3},
    {"L8", 8, 0xFF, 0, 0, 0, true, 1},
    {"A8", 8, 0, 0, 0, 0xFF, false, 2},
    {"L8A8", 16, 0xFF, 0, 0, 0xFF00, true, 2},
    {"R5G6B5", 16, 0xF800, 0x7E0, 0x1F, 0, false, 3},
    {"A1R5G5B5", 16, 0x7C00, 0x3E0, 0x1F, 0x8000, false, 4},
    {"X1R5G5B5", 16, 0x7C00, 0x3E0, 0x1F, 0, false, 3},
    {"A4R4G4B4", 16, 0xF00, 0xF0, 0xF, 0xF000, false, 4},
};

using Format = std::variant<BlockFormat, const MaskLayout*>;

// Puts the first character in the lowest byte, matching a little-endian read of the file: "DXT1"
// gives 0x31545844. The casts to uint8_t keep a character above 0x7F from spreading its sign bit
// over the others, and constexpr lets the result be a case label.
constexpr std::uint32_t fourCc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// One byte outside printable ASCII turns the whole code into hex, so error messages stay readable:
// 36 gives 0x00000024, although its lowest byte alone would print as a dollar sign.
std::string fourCcText(std::uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            return fmt::format("0x{:08X}", code);
        }
        text += c;
    }
    return "'" + text + "'";
}

std::optional<Format> fromFourCc(std::uint32_t code) {
    switch (code) {
        case fourCc("DXT1"):
            return BlockFormat::BC1;
        case fourCc("DXT2"):  // premultiplied alpha: the same blocks as DXT3
        case fourCc("DXT3"):
            return BlockFormat::BC2;
        // DXT4 relates to DXT5 as DXT2 does to DXT3. Nothing divides the alpha back out, so
        // colours of both premultiplied kinds stay premultiplied in the image.
        case fourCc("DXT4"):
        case fourCc("DXT5"):
            return BlockFormat::BC3;
        case fourCc("ATI1"):
        case fourCc("BC4U"):
            return BlockFormat::BC4;
        case fourCc("ATI2"):
        case fourCc("BC5U"):
            return BlockFormat::BC5;
        // Some writers put the Direct3D 9 format number where the FourCC goes.
        case 20:
            return &kLayouts[BGR8];
        case 21:
            return &kLayouts[BGRA8];
        case 22:
            return &kLayouts[BGRX8];
        case 23:
            return &kLayouts[R5G6B5];
        case 24:
            return &kLayouts[X1R5G5B5];
        case 25:
            return &kLayouts[A1R5G5B5];
        case 26:
            return &kLayouts[A4R4G4B4];
        case 28:
            return &kLayouts[A8];
        case 32:
            return &kLayouts[RGBA8];
        case 33:
            return &kLayouts[RGBX8];
        case 50:
            return &kLayouts[L8];
        case 51:
            return &kLayouts[L8A8];
        default:
            return std::nullopt;
    }
}

// Typeless, unorm and sRGB variants share a result because the stored values are passed on without
// any gamma conversion. The signed BC4 and BC5 formats have no case and end as unsupported, since
// the decoder treats channel values as unsigned.
std::optional<Format> fromDxgi(std::uint32_t format) {
    switch (format) {
        case 70:  // BC1 typeless, unorm, sRGB
        case 71:
        case 72:
            return BlockFormat::BC1;
        case 73:
        case 74:
        case 75:
            return BlockFormat::BC2;
        case 76:
        case 77:
        case 78:
            return BlockFormat::BC3;
        case 79:  // BC4 typeless, unorm
        case 80:
            return BlockFormat::BC4;
        case 82:  // BC5 typeless, unorm
        case 83:
            return BlockFormat::BC5;
        case 27:  // R8G8B8A8 typeless, unorm, sRGB
        case 28:
        case 29:
            return &kLayouts[RGBA8];
        case 87:  // B8G8R8A8 unorm, typeless, sRGB
        case 90:
        case 91:
            return &kLayouts[BGRA8];
        case 88:  // B8G8R8X8 unorm, typeless, sRGB
        case 92:
        case 93:
            return &kLayouts[BGRX8];
        case 61:  // R8_UNORM: one channel, shown as grey
            return &kLayouts[L8];
        case 65:
            return &kLayouts[A8];
        case 85:
            return &kLayouts[R5G6B5];
        case 86:
            return &kLayouts[A1R5G5B5];
        case 115:
            return &kLayouts[A4R4G4B4];
        default:
            return std::nullopt;
    }
}

struct PixelFormat {
    std::uint32_t flags, fourCc, bits, red, green, blue, alpha;
};

// Finds the table row that agrees with the legacy bit count, flags and masks. With 32 bits and
// masks R 0xFF0000, G 0xFF00, B 0xFF, A 0xFF000000, flags 0x41 give BGRA8, while flags 0x40 drop
// the alpha mask and give BGRX8.
std::optional<Format> fromMasks(const PixelFormat& pf) {
    const bool luminance = (pf.flags & kLuminance) != 0;
    const bool rgb = (pf.flags & kRgb) != 0;
    // Colour and luminance flags win over the alpha-only flag, so a file that sets both is matched
    // by its colour masks.
    const bool alphaOnly = (pf.flags & kAlphaOnly) != 0 && !rgb && !luminance;
    if (!luminance && !rgb && !alphaOnly) {
        return std::nullopt;
    }
    // A stale alpha mask without the alpha flag is common; the flag decides.
    const std::uint32_t alpha = (pf.flags & (kAlphaPixels | kAlphaOnly)) != 0 ? pf.alpha : 0;
    for (const MaskLayout& layout : kLayouts) {
        if (layout.bits != pf.bits || layout.alpha != alpha || layout.luminance != luminance) {
            continue;
        }
        const bool colour = layout.red != 0;
        // An alpha-only file must land on a row without a red mask, whatever its own colour masks
        // say. For luminance only red is compared, because green and blue are zero in those rows
        // and not used by the decoder.
        if (alphaOnly ? !colour
                      : colour && layout.red == pf.red &&
                            (luminance || (layout.green == pf.green && layout.blue == pf.blue))) {
            return &layout;
        }
    }
    return std::nullopt;
}

std::string formatName(const Format& format) {
    if (const auto* layout = std::get_if<const MaskLayout*>(&format)) {
        return (*layout)->name;
    }
    // Indexed by the enum's value, so the names must follow the order of BlockFormat.
    static constexpr const char* names[] = {"BC1", "BC2", "BC3", "BC4", "BC5"};
    return names[static_cast<int>(std::get<BlockFormat>(format))];
}

// Bytes of one mip level.
std::uint64_t levelBytes(const Format& format, std::uint64_t width, std::uint64_t height) {
    // Partly covered blocks are stored whole, so both sides round up to blocks of four: a 5x3 BC1
    // level is 2 x 1 blocks, or 16 bytes. Even a 1x1 level takes one full block.
    if (const auto* block = std::get_if<BlockFormat>(&format)) {
        return ((width + 3) / 4) * ((height + 3) / 4) * detail::blockBytes(*block);
    }
    // Rows are counted without padding, which is also how decodeMasked steps through them.
    return width * height * (std::get<const MaskLayout*>(format)->bits / 8);
}

}  // namespace

std::uint64_t decodedDdsBytes(ByteView bytes) {
    if (bytes.size() < 20 || asText(bytes.first(4)) != "DDS ") {
        return 0;
    }
    Cursor in(bytes.subspan(12), 12);
    std::uint64_t height = in.u32("height");
    return height * in.u32("width") * 4;
}

Image readDds(ByteView bytes, std::string_view name, Diagnostics* diagnostics) {
    Cursor in(bytes, 0, name);
    if (in.u32("magic") != kMagic) {
        in.failAt("not a DDS file (the magic is not 'DDS ')", 0, ErrorKind::wrongFormat);
    }
    if (std::uint32_t size = in.u32("header size"); size != kHeaderSize) {
        in.failAt(fmt::format("header size {}, expected {}", size, kHeaderSize), 4);
    }
    const std::uint32_t flags = in.u32("header flags");
    const std::uint32_t height = in.u32("height");
    const std::uint32_t width = in.u32("width");
    const std::uint32_t pitch = in.u32("pitch");
    const std::uint32_t storedDepth = in.u32("depth");
    const std::uint32_t mips = in.u32("mip count");
    in.skip(44, "reserved header words");
    if (std::uint32_t size = in.u32("pixel format size"); size != kPixelFormatSize) {
        in.failAt(fmt::format("pixel format size {}, expected {}", size, kPixelFormatSize), kPixelFormatAt);
    }
    PixelFormat pf{};
    pf.flags = in.u32("pixel format flags");
    pf.fourCc = in.u32("FourCC");
    pf.bits = in.u32("bits per pixel");
    pf.red = in.u32("red mask");
    pf.green = in.u32("green mask");
    pf.blue = in.u32("blue mask");
    pf.alpha = in.u32("alpha mask");
    in.u32("caps");
    const std::uint32_t caps2 = in.u32("caps2");
    in.skip(12, "reserved caps");

    std::optional<Format> format;
    std::uint64_t faces = 1;
    std::string faceWord;
    bool volume = false;
    if ((pf.flags & kFourCc) != 0 && pf.fourCc == fourCc("DX10")) {
        const std::uint32_t dxgi = in.u32("DXGI format");
        const std::uint32_t dimension = in.u32("resource dimension");
        const std::uint32_t misc = in.u32("misc flags");
        const std::uint32_t arraySize = in.u32("array size");
        in.u32("misc flags 2");
        format = fromDxgi(dxgi);
        if (!format) {
            in.failUnsupported(fmt::format("unsupported DXGI format {}", dxgi), kFormatAt);
        }
        volume = dimension == kDimension3D;
        if (volume && arraySize != 1) {
            in.failAt(fmt::format("volume texture with array size {}", arraySize), kArraySizeAt);
        }
        if (dimension != kDimension1D && dimension != kDimension2D && !volume) {
            in.failAt(fmt::format("resource dimension {} is not a texture", dimension), kDimensionAt);
        }
        if (arraySize == 0) {
            in.failAt("array size 0", kArraySizeAt);
        }
        const bool cube = dimension == kDimension2D && (misc & kMiscCube) != 0;
        faces = std::uint64_t{arraySize} * (cube ? 6 : 1);
        if (cube) {
            faceWord = arraySize > 1 ? "cube map array: only the first face of the first cube is converted"
                                     : "cube map: only the first face is converted";
        } else if (arraySize > 1) {
            faceWord = fmt::format("texture array of {} slices: only the first slice is converted", arraySize);
        }
    } else {
        volume = (caps2 & kVolume) != 0;
        if ((caps2 & kCubeMap) != 0 && !volume) {
            faces = std::popcount(caps2 & kCubeFaces);
            if (faces == 0) {
                in.failAt("cube map without faces", kCaps2At);
            }
            faceWord = "cube map: only the first face is converted";
        }
        if ((pf.flags & kFourCc) != 0) {
            format = fromFourCc(pf.fourCc);
            if (!format) {
                in.failUnsupported(fmt::format("unsupported FourCC {}", fourCcText(pf.fourCc)), kFourCcAt);
            }
        } else {
            format = fromMasks(pf);
            if (!format) {
                in.failUnsupported(fmt::format("unsupported pixel layout (flags 0x{:X}, {} bits, masks R 0x{:X} G 0x{:X} "
                                      "B 0x{:X} A 0x{:X})",
                                      pf.flags, pf.bits, pf.red, pf.green, pf.blue, pf.alpha),
                          kPixelFormatAt);
            }
        }
    }

    if (width == 0 || width > kMaxSide) {
        in.failAt(fmt::format("width {} is not between 1 and {}", width, kMaxSide), kWidthAt);
    }
    if (height == 0 || height > kMaxSide) {
        in.failAt(fmt::format("height {} is not between 1 and {}", height, kMaxSide), kHeightAt);
    }
    const std::uint32_t maxLevels = std::bit_width(std::max(width, height));
    const std::uint32_t levels = std::max<std::uint32_t>(mips, 1);
    if (levels > maxLevels) {
        in.failAt(fmt::format("mip count {}: a {}x{} texture has at most {} levels", mips, width, height, maxLevels),
                  kMipsAt);
    }
    const std::uint64_t topBytes = levelBytes(*format, width, height);
    if (const auto* layout = std::get_if<const MaskLayout*>(&*format)) {
        const std::uint64_t row = std::uint64_t{width} * ((*layout)->bits / 8);
        if ((flags & kPitchFlag) != 0 && pitch != 0 && pitch != row) {
            in.failAt(fmt::format("pitch {}: a row of {} {} pixels takes {} bytes", pitch, width, (*layout)->name, row),
                      kPitchAt);
        }
    } else if ((flags & kLinearSizeFlag) != 0 && pitch != 0 && pitch != topBytes) {
        in.failAt(fmt::format("linear size {}: the top level of a {}x{} {} texture takes {} bytes", pitch, width,
                              height, formatName(*format), topBytes),
                  kPitchAt);
    }

    // A volume keeps each level's slices together, the first slice of the top level first.
    const std::uint32_t depth = volume ? std::max(storedDepth, 1u) : 1;
    if (depth > kMaxSide) {
        in.failAt(fmt::format("depth {} is not between 1 and {}", depth, kMaxSide), kDepthAt);
    }
    if (depth > 1) {
        faceWord = fmt::format("volume texture of {} slices: only the first slice is converted", depth);
    }

    // Every declared level of every face must be there, so a header that lies about them is caught here.
    std::uint64_t faceBytes = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        faceBytes += levelBytes(*format, std::max(width >> level, 1u), std::max(height >> level, 1u)) *
                     std::max(depth >> level, 1u);
    }
    if (faces > in.remaining() / faceBytes) {
        in.fail(fmt::format("pixel data: {} face(s) of a {}x{} {} texture with {} level(s) need {} bytes each, {} left",
                            faces, width, height, formatName(*format), levels, faceBytes, in.remaining()));
    }

    Image image;
    image.width = width;
    image.height = height;
    image.format = formatName(*format);
    image.rgba.resize(std::size_t{width} * height * 4);
    ByteView top = in.bytes(static_cast<std::size_t>(topBytes), "top level");
    if (const auto* block = std::get_if<BlockFormat>(&*format)) {
        image.channels = detail::decodeBlocks(*block, top, width, height, image.rgba.data());
    } else {
        image.channels =
            detail::decodeMasked(*std::get<const MaskLayout*>(*format), top, width, height, image.rgba.data());
    }
    if (!faceWord.empty()) {
        (diagnostics != nullptr ? *diagnostics : Diagnostics::standard())
            .warning(fmt::format("{}: {}", name, faceWord));
    }
    return image;
}

void convertDdsToPng(const std::filesystem::path& input, const std::filesystem::path& output,
                     Diagnostics* diagnostics) {
    writePng(readDds(readFile(input), platform::utf8(input), diagnostics), output);
}

}  // namespace varn
