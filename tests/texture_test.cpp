// DDS reading and PNG writing: every layout the builders write decoded and compared with its source pixels, the
// faces and slices the reader passes over, every header fault, PNG bytes read back by libspng, ImageMagick's reading
// of the same files where it is installed, and `varn texture` run as a user runs it.
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace varn::test;
namespace fs = std::filesystem;

namespace {

// Checked with fs::exists before the comparison, so a machine without the tool skips that test
// instead of failing it.
const char* const convertTool = "/usr/bin/convert";

varn::Image read(const std::string& file, std::string_view name = "t.dds", varn::Diagnostics* said = nullptr) {
    return varn::readDds(varn::asBytes(file), name, said);
}

// The source pixels a layout can carry: BC1 is tested opaque here (its cut-out alpha has its own test), one-bit
// alpha gets alpha that is either there or not, BC5 gets a normal map.
std::vector<std::uint8_t> sourceFor(DdsLayout layout, std::uint32_t w, std::uint32_t h) {
    if (layout == DdsLayout::BC5) {
        return ddsNormalPicture(w, h);
    }
    std::vector<std::uint8_t> px = ddsPicture(w, h);
    // Starts at 3 and steps by 4, so only alpha bytes are touched.
    for (std::size_t i = 3; i < px.size(); i += 4) {
        if (layout == DdsLayout::BC1) {
            // The BC1 row of the layout test expects three channels, and expected() wants alpha
            // 255, so the picture's own alpha must not reach the encoder.
            px[i] = 255;
        } else if (layout == DdsLayout::A1R5G5B5) {
            // One bit can only come back as 0 or 255; any value between would count as a decoding
            // error.
            px[i] = px[i] >= 128 ? 255 : 0;
        }
    }
    return px;
}

// What the reader should give for a source pixel.
std::array<std::uint8_t, 4> expected(DdsLayout layout, const std::uint8_t* s) {
    // Layouts without alpha fall to the default and must read as opaque. BC5 is among them: its
    // blue is compared with the source's blue although the format stores only red and green, so
    // the reader has to rebuild it. A8 has no colour and must read as black.
    switch (layout) {
        case DdsLayout::L8:
        case DdsLayout::BC4:
            return {s[0], s[0], s[0], 255};
        case DdsLayout::A8:
            return {0, 0, 0, s[3]};
        case DdsLayout::L8A8:
            return {s[0], s[0], s[0], s[3]};
        case DdsLayout::RGBA8:
        case DdsLayout::BGRA8:
        case DdsLayout::BC2:
        case DdsLayout::BC3:
        case DdsLayout::A1R5G5B5:
        case DdsLayout::A4R4G4B4:
            return {s[0], s[1], s[2], s[3]};
        default:
            return {s[0], s[1], s[2], 255};
    }
}

// The two limits catch different faults: max a single bad pixel, mean a general drift in which
// each pixel stays within max.
struct Errors {
    int max = 0;      // the largest difference of any channel
    double mean = 0;  // the largest mean difference of a channel
};

// How far decoded pixels are from what the source pixels should give.
Errors errors(DdsLayout layout, const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& rgba) {
    Errors out;
    std::array<double, 4> sum{};
    for (std::size_t i = 0; i + 3 < source.size(); i += 4) {
        std::array<std::uint8_t, 4> want = expected(layout, &source[i]);
        for (int c = 0; c < 4; ++c) {
            // Indexes rgba by the source's position, so rgba must be at least as long as source.
            // The casts to int let the difference go negative before abs.
            int d = std::abs(int(rgba[i + c]) - int(want[c]));
            out.max = std::max(out.max, d);
            sum[c] += d;
        }
    }
    // The mean is taken per channel and the worst one kept, so exact channels do not dilute a bad
    // one: two pixels whose red is off by 3 and 5 give 4, not 1. The divisor is at least 1, so an
    // empty picture gives 0 rather than a division by zero.
    out.mean = *std::max_element(sum.begin(), sum.end()) / double(std::max<std::size_t>(source.size() / 4, 1));
    return out;
}

struct Decoded {
    spng_ihdr ihdr{};
    std::vector<std::uint8_t> pixels;  // in the PNG's own channel layout
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void;
// going on after a failure also means the context is freed.
Decoded decodePng(const std::string& png) {
    Decoded out;
    spng_ctx* ctx = spng_ctx_new(0);
    // libspng reads from this buffer without copying it, so png has to stay alive until decoding
    // is done.
    spng_set_png_buffer(ctx, png.data(), png.size());
    std::size_t size = 0;
    EXPECT_EQ(spng_get_ihdr(ctx, &out.ihdr), 0);
    // SPNG_FMT_PNG keeps the file's own channel layout instead of expanding to RGBA, so the size
    // and pixels show what was really stored. The decode below must use the same format, or the
    // size would not fit.
    EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size), 0);
    out.pixels.resize(size);
    EXPECT_EQ(spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_PNG, 0), 0);
    spng_ctx_free(ctx);
    return out;
}

// The image's pixels as the PNG should hold them for its channel count.
std::vector<std::uint8_t> packed(const varn::Image& image) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const std::uint8_t* p = &image.rgba[i];
        // One- and two-channel images are grey, with red, green and blue alike, so red stands for
        // all three. For two channels the alpha follows: an A8 pixel (0, 0, 0, 90) packs to 0, 90.
        switch (image.channels) {
            case 1:
                out.insert(out.end(), {p[0]});
                break;
            case 2:
                out.insert(out.end(), {p[0], p[3]});
                break;
            case 3:
                out.insert(out.end(), {p[0], p[1], p[2]});
                break;
            default:
                out.insert(out.end(), p, p + 4);
        }
    }
    return out;
}

// ImageMagick's RGBA8 reading of a file, or nothing when it fails.
std::optional<std::string> magickPixels(const fs::path& file, const TempDir& dir) {
    fs::path raw = dir / "magick.rgba";
    // "[0]" picks the first image, in case the tool sees several in one file. The "rgba:" output
    // has no header, so at 8 bits its length is width × height × 4: a 20x12 picture gives 960
    // bytes. Each call overwrites the same raw file in dir.
    ProcessResult r = runProcess({convertTool, file.string() + "[0]", "-depth", "8", "rgba:" + raw.string()});
    if (r.status != 0) {
        // Records the failure with the tool's own message; the empty result then lets the caller's
        // ASSERT_TRUE stop before using it.
        ADD_FAILURE() << "convert failed: " << r.err;
        return std::nullopt;
    }
    return readFileText(raw);
}

}  // namespace

TEST(DdsRead, EveryLayoutDecodesToItsSourcePixels) {
    struct Case {
        DdsLayout layout;
        int channels;
        int maxError;      // 0 for 8-bit layouts, half a step for narrower channels, the codec's worst for BCn
        double meanError;  // a block codec's typical error on smooth pictures
    };
    const Case cases[] = {
        {DdsLayout::BC1, 3, 12, 3.5}, {DdsLayout::BC2, 4, 12, 5},     {DdsLayout::BC3, 4, 12, 3.5},
        {DdsLayout::BC4, 1, 2, 0.5},  {DdsLayout::BC5, 3, 4, 1.5},    {DdsLayout::RGBA8, 4, 0, 0},
        {DdsLayout::BGRA8, 4, 0, 0},  {DdsLayout::BGRX8, 3, 0, 0},    {DdsLayout::BGR8, 3, 0, 0},
        {DdsLayout::L8, 1, 0, 0},     {DdsLayout::A8, 2, 0, 0},       {DdsLayout::L8A8, 2, 0, 0},
        {DdsLayout::R5G6B5, 3, 4, 4}, {DdsLayout::A1R5G5B5, 4, 4, 4}, {DdsLayout::A4R4G4B4, 4, 8, 8},
    };
    ASSERT_EQ(std::size(cases), allDdsLayouts().size());
    // Sizes that fill whole blocks and sizes that leave parts of blocks outside the picture.
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 3> sizes{{{32, 32}, {13, 7}, {1, 1}}};
    for (const Case& c : cases) {
        for (bool dx10 : {false, true}) {
            if (dx10 && !hasDxgiFormat(c.layout)) {
                continue;
            }
            for (auto [w, h] : sizes) {
                SCOPED_TRACE(::testing::Message()
                             << ddsLayoutName(c.layout) << (dx10 ? " DX10 " : " ") << w << "x" << h);
                std::vector<std::uint8_t> source = sourceFor(c.layout, w, h);
                DdsShape shape{.layout = c.layout, .width = w, .height = h, .dx10 = dx10};
                shape.mips = w > 1 ? 3 : 1;
                varn::CapturedDiagnostics said;
                varn::Image image = read(buildDds(shape, source), "t.dds", &said);
                EXPECT_EQ(image.width, w);
                EXPECT_EQ(image.height, h);
                EXPECT_EQ(image.channels, c.channels);
                EXPECT_TRUE(said.warnings().empty());
                ASSERT_EQ(image.rgba.size(), std::size_t{w} * h * 4);
                Errors e = errors(c.layout, source, image.rgba);
                EXPECT_LE(e.max, c.maxError);
                EXPECT_LE(e.mean, c.meanError);
            }
        }
    }
}

TEST(DdsRead, Bc1CutOutAlphaGivesRgba) {
    std::vector<std::uint8_t> source = ddsPicture(16, 16);
    for (std::size_t i = 3; i < source.size(); i += 4) {
        // i / 4 is the pixel number and % 16 its column, so the five leftmost columns are cut out.
        // The edge falls inside the second column of 4x4 blocks (4 to 7), which therefore mix
        // clear and opaque pixels; the first column is all clear and the rest all opaque.
        source[i] = (i / 4) % 16 < 5 ? 0 : 255;
    }
    varn::Image image = read(buildDds({.layout = DdsLayout::BC1}, source));
    EXPECT_EQ(image.channels, 4);
    // Only alpha is compared, and exactly: colour is lossy in BC1, but a pixel is either cut out
    // or not.
    for (std::size_t i = 3; i < source.size(); i += 4) {
        ASSERT_EQ(image.rgba[i], source[i]) << "pixel " << i / 4;
    }
}

TEST(DdsRead, Bc5BlueIsTheUnitNormalsZ) {
    // Red and green at the middle of the range: a normal straight out of the surface, z = 1.
    std::vector<std::uint8_t> flat(16 * 4, 128);
    varn::Image image = read(buildDds({.layout = DdsLayout::BC5, .width = 4, .height = 4}, flat));
    // 128 maps to 128 / 255 × 2 - 1, about 0.004, not exactly 0; z is then about 0.99998, which
    // still rounds to 255.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        EXPECT_EQ(image.rgba[i + 2], 255);
    }
    // x = 1 (red 255) leaves nothing for z: blue at the middle of the range.
    std::vector<std::uint8_t> tilted(16 * 4, 128);
    for (std::size_t i = 0; i < tilted.size(); i += 4) {
        tilted[i] = 255;
    }
    // With x = 1 and y about 0.004, 1 - x² - y² is slightly below zero, so a square root without a
    // clamp would give no number. z = 0 maps to 127.5, which is expected to round up to 128.
    image = read(buildDds({.layout = DdsLayout::BC5, .width = 4, .height = 4}, tilted));
    EXPECT_EQ(image.rgba[0], 255);
    EXPECT_EQ(image.rgba[2], 128);
}

TEST(DdsRead, CubeMapsArraysAndVolumesGiveTheirFirstFaceWithAWarning) {
    struct Case {
        const char* name;
        DdsShape shape;
        std::string warning;
    };
    for (const Case& c : std::vector<Case>{
             {"cube",
              {.layout = DdsLayout::BC3, .mips = 5, .cube = true},
              "t.dds: cube map: only the first face is converted"},
             {"DX10 cube",
              {.layout = DdsLayout::BGRA8, .dx10 = true, .cube = true},
              "t.dds: cube map: only the first face is converted"},
             {"DX10 array",
              {.layout = DdsLayout::BC1, .dx10 = true, .mips = 2, .arraySize = 3},
              "t.dds: texture array of 3 slices: only the first slice is converted"},
             {"DX10 cube array",
              {.layout = DdsLayout::L8, .dx10 = true, .cube = true, .arraySize = 2},
              "t.dds: cube map array: only the first face of the first cube is converted"},
             {"volume",
              {.layout = DdsLayout::BC1, .mips = 3, .depth = 2},
              "t.dds: volume texture of 2 slices: only the first slice is converted"},
             {"DX10 volume",
              {.layout = DdsLayout::BGRA8, .dx10 = true, .depth = 5},
              "t.dds: volume texture of 5 slices: only the first slice is converted"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> source = sourceFor(c.shape.layout, c.shape.width, c.shape.height);
        std::string file = buildDds(c.shape, source);
        varn::CapturedDiagnostics said;
        varn::Image image = read(file, "t.dds", &said);
        ASSERT_EQ(said.warnings().size(), 1u);
        EXPECT_EQ(said.warnings()[0].message, c.warning);
        // The other faces hold a flat pattern; the first face's gradient shows it was the one read.
        EXPECT_LE(errors(c.shape.layout, source, image.rgba).mean, 3);
        // Every face must be there.
        file.pop_back();
        EXPECT_THROW(read(file), varn::Error);
    }
}

TEST(DdsRead, HeaderFaultsSayWhatAndWhere) {
    struct Case {
        const char* name;
        DdsShape shape;
        std::function<void(std::string&)> fault;
        std::string message;  // a part of the message
        std::uint64_t offset;
    };
    const DdsShape bc1{.layout = DdsLayout::BC1, .mips = 5};
    const DdsShape bgra{.layout = DdsLayout::BGRA8};
    const DdsShape dx10{.layout = DdsLayout::BC3, .dx10 = true};
    auto set = [](std::size_t at, std::uint32_t v) { return [=](std::string& f) { putU32At(f, at, v); }; };
    auto cut = [](std::size_t n) { return [=](std::string& f) { f.resize(n); }; };
    const Case cases[] = {
        {"empty", bc1, cut(0), "magic: truncated (4 bytes needed, 0 left)", 0},
        {"truncated header", bc1, cut(100), "blue mask: truncated (4 bytes needed, 0 left)", 100},
        {"truncated DX10 header", dx10, cut(130), "DXGI format: truncated (4 bytes needed, 2 left)", 128},
        {"wrong magic", bc1, [](std::string& f) { f[3] = 'X'; }, "not a DDS file", 0},
        {"header size", bc1, set(ddsField::headerSize, 100), "header size 100, expected 124", 4},
        {"pixel format size", bc1, set(ddsField::pixelFormatSize, 0), "pixel format size 0, expected 32", 76},
        {"width 0", bc1, set(ddsField::width, 0), "width 0 is not between 1 and 1048576", 16},
        {"height too large", bc1, set(ddsField::height, 1u << 21), "height 2097152 is not between", 12},
        {"mip count past the smallest level", bc1, set(ddsField::mips, 6),
         "mip count 6: a 16x16 texture has at most 5 levels", 28},
        {"mip count past the data",
         {.layout = DdsLayout::BC1},
         set(ddsField::mips, 3),
         "pixel data: 1 face(s) of a 16x16 BC1 texture with 3 level(s) need 168 bytes each, 128 left",
         128},
        {"last level cut", bc1, [](std::string& f) { f.pop_back(); }, "need 184 bytes each, 183 left", 128},
        {"height past the data", bgra, set(ddsField::height, 17), "pixel data", 128},
        {"linear size that lies", bc1, set(ddsField::pitch, 64),
         "linear size 64: the top level of a 16x16 BC1 texture takes 128 bytes", 20},
        {"pitch that lies", bgra, set(ddsField::pitch, 60), "pitch 60: a row of 16 BGRA8 pixels takes 64 bytes", 20},
        {"unknown FourCC", bc1, [](std::string& f) { f.replace(ddsField::fourCc, 4, "ABCD"); },
         "unsupported FourCC 'ABCD'", 84},
        {"float FourCC", bc1, set(ddsField::fourCc, 113), "unsupported FourCC 0x00000071", 84},
        {"unknown masks", bgra, set(ddsField::redMask, 0xFFFF), "unsupported pixel layout (flags 0x41, 32 bits", 76},
        {"no pixel format flags", bgra, set(ddsField::pixelFlags, 0), "unsupported pixel layout (flags 0x0", 76},
        {"volume past the data", bc1,
         [](std::string& f) {
             putU32At(f, ddsField::caps2, 0x200000);
             putU32At(f, ddsField::depth, 2);
         },
         "pixel data: 1 face(s) of a 16x16 BC1 texture with 5 level(s) need 312 bytes each, 184 left", 128},
        {"volume too deep", bc1,
         [](std::string& f) {
             putU32At(f, ddsField::caps2, 0x200000);
             putU32At(f, ddsField::depth, 0xFFFFFFFF);
         },
         "depth 4294967295 is not between 1 and 1048576", 24},
        {"cube without faces", bc1, set(ddsField::caps2, 0x200), "cube map without faces", 112},
        {"unknown DXGI format", dx10, set(ddsField::dxgiFormat, 2), "unsupported DXGI format 2", 128},
        {"signed BC5", dx10, set(ddsField::dxgiFormat, 84), "unsupported DXGI format 84", 128},
        {"volume array", dx10,
         [](std::string& f) {
             putU32At(f, ddsField::dimension, 4);
             putU32At(f, ddsField::arraySize, 2);
         },
         "volume texture with array size 2", 140},
        {"buffer resource", dx10, set(ddsField::dimension, 1), "resource dimension 1 is not a texture", 132},
        {"array size 0", dx10, set(ddsField::arraySize, 0), "array size 0", 140},
        {"array size past the data", dx10, set(ddsField::arraySize, 0xFFFFFFFF), "4294967295 face(s)", 148},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = buildDds(c.shape, sourceFor(c.shape.layout, c.shape.width, c.shape.height));
        c.fault(file);
        try {
            read(file, "bad.dds");
            ADD_FAILURE() << "no error";
        } catch (const varn::Error& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
            EXPECT_EQ(e.file(), "bad.dds");
            EXPECT_EQ(e.offset(), c.offset) << e.what();
        }
    }
}

TEST(DdsRead, EveryPrefixOfAFileFailsCleanly) {
    // One shape has the DX10 header and compressed blocks, the other a legacy header, plain rows
    // and a second level, so the cuts land in both header forms and in a smaller level. The
    // pictures are tiny because every length is tried.
    for (const DdsShape& shape : {DdsShape{.layout = DdsLayout::BC3, .width = 8, .height = 8, .dx10 = true},
                                  DdsShape{.layout = DdsLayout::BGR8, .width = 3, .height = 2, .mips = 2}}) {
        std::string file = buildDds(shape, sourceFor(shape.layout, shape.width, shape.height));
        for (std::size_t n = 0; n < file.size(); ++n) {
            // In a view of the full file, reading past n would find the real next bytes and go
            // unnoticed, so each prefix gets bytes of its own.
            varn::Bytes exact = varn::toBytes(std::string_view(file).substr(0, n));  // flush against the end
            EXPECT_THROW(varn::readDds(exact, "t.dds"), varn::Error) << n << " bytes";
        }
        // Shows that the failures above come from the cut and not from a file that was bad to
        // begin with.
        EXPECT_NO_THROW(read(file));
    }
}

TEST(Png, HoldsTheChannelsTheTextureCarriesAndNothingElse) {
    struct Case {
        DdsLayout layout;
        std::uint8_t colourType;
    };
    for (const Case& c :
         {Case{DdsLayout::L8, SPNG_COLOR_TYPE_GRAYSCALE}, Case{DdsLayout::A8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
          Case{DdsLayout::L8A8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA}, Case{DdsLayout::BGR8, SPNG_COLOR_TYPE_TRUECOLOR},
          Case{DdsLayout::BGRA8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}}) {
        SCOPED_TRACE(ddsLayoutName(c.layout));
        varn::Image image = read(buildDds({.layout = c.layout, .width = 9, .height = 5}, ddsPicture(9, 5)));
        std::string png = varn::encodePng(image);
        EXPECT_EQ(png, varn::encodePng(image));
        Decoded back = decodePng(png);
        EXPECT_EQ(back.ihdr.width, 9u);
        EXPECT_EQ(back.ihdr.height, 5u);
        EXPECT_EQ(back.ihdr.bit_depth, 8);
        EXPECT_EQ(back.ihdr.color_type, c.colourType);
        EXPECT_EQ(back.pixels, packed(image));
        // Stored rather than compressed: the same pixels, larger, and the same bytes every time.
        std::string stored = varn::encodePng(image, {.compression = varn::PngCompression::none});
        EXPECT_EQ(stored, varn::encodePng(image, {.compression = varn::PngCompression::none}));
        EXPECT_GT(stored.size(), png.size());
        EXPECT_EQ(decodePng(stored).pixels, packed(image));
        // Only the chunks the pixels need: no time or text that would make two runs differ.
        std::vector<std::string> chunks;
        for (std::size_t at = 8; at + 8 <= png.size();) {
            std::uint32_t length = std::uint32_t(std::uint8_t(png[at])) << 24 |
                                   std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
                                   std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
            chunks.push_back(png.substr(at + 4, 4));
            at += 12 + length;
        }
        EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
}

TEST(Png, WritesTheSameBytesToAFileOrSaysWhereItCouldNot) {
    TempDir dir;
    // Large enough to go to the file in several pieces.
    varn::Image image = read(buildDds({.layout = DdsLayout::BGRA8, .width = 700, .height = 600}, ddsPicture(700, 600)));
    varn::writePng(image, dir / "t.png");
    // Ties the two ways of writing together, so the checks made on encodePng's bytes hold for
    // files as well.
    EXPECT_EQ(readFileText(dir / "t.png"), varn::encodePng(image));
    try {
        // The parent folder does not exist, and writePng must report that rather than create it.
        varn::writePng(image, dir / "missing" / "t.png");
        ADD_FAILURE() << "no error";
    } catch (const varn::Error& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    // Only t.png may be in the folder: the good write left no temporary file behind, and the
    // failed one created neither a file nor the missing folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The size comes from the header alone; bytes that do not start as a PNG say where they stop being one.
TEST(Png, SizeFromTheHeader) {
    varn::Image image = read(buildDds({.layout = DdsLayout::BGRA8, .width = 9, .height = 300}, ddsPicture(9, 300)));
    std::string png = varn::encodePng(image);
    varn::PngSize size = varn::pngSize(varn::asBytes(png), "a.png");
    EXPECT_EQ(size.width, 9u);
    EXPECT_EQ(size.height, 300u);
    std::string notPng = png;
    notPng[1] = 'J';
    std::string otherChunk = png;
    otherChunk.replace(12, 4, "IDAT");
    const std::pair<std::string, std::uint64_t> faults[] = {
        {png.substr(0, 23), 20}, {notPng, 0}, {otherChunk, 12}, {"", 0}};
    for (const auto& [bytes, offset] : faults) {
        try {
            varn::pngSize(varn::asBytes(bytes), "a.png");
            ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
        } catch (const varn::Error& e) {
            EXPECT_EQ(e.file(), "a.png");
            EXPECT_EQ(e.offset(), offset) << e.what();
        }
    }
}

TEST(Png, RefusesAnImageThatIsNotWhole) {
    varn::Image image;
    image.width = 2;
    image.height = 2;
    // A 2x2 image needs 2 × 2 × 4 = 16 bytes, so this is one short.
    image.rgba.resize(15);
    EXPECT_THROW(varn::encodePng(image), varn::Error);
    // The size is right now, leaving the channel count as the only cause of the second error.
    image.rgba.resize(16);
    image.channels = 5;
    EXPECT_THROW(varn::encodePng(image), varn::Error);
}

TEST(DdsRead, AgreesWithImageMagick) {
    if (!varn::test::linuxTool(convertTool)) {
        GTEST_SKIP() << "ImageMagick not installed";
    }
    TempDir dir;
    // ImageMagick 6.9 reads legacy headers only and swaps red and blue on RGBA8; these are the files it reads right.
    for (DdsLayout layout : {DdsLayout::BC1, DdsLayout::BC2, DdsLayout::BC3, DdsLayout::BGRA8, DdsLayout::BGR8}) {
        SCOPED_TRACE(ddsLayoutName(layout));
        std::string file = buildDds({.layout = layout, .width = 20, .height = 12}, sourceFor(layout, 20, 12));
        writeFile(dir / "t.dds", file);
        varn::Image image = read(file);
        std::optional<std::string> theirs = magickPixels(dir / "t.dds", dir);
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->size(), image.rgba.size());
        for (std::size_t i = 0; i < image.rgba.size(); ++i) {
            ASSERT_NEAR(int(std::uint8_t((*theirs)[i])), int(image.rgba[i]), 2) << "byte " << i;
        }
    }
    // And it reads every kind of PNG written back to the decoded pixels.
    for (DdsLayout layout : {DdsLayout::L8, DdsLayout::A8, DdsLayout::BGR8, DdsLayout::BC3}) {
        SCOPED_TRACE(ddsLayoutName(layout));
        varn::Image image = read(buildDds({.layout = layout, .width = 7, .height = 6}, sourceFor(layout, 7, 6)));
        varn::writePng(image, dir / "t.png");
        std::optional<std::string> theirs = magickPixels(dir / "t.png", dir);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(*theirs, std::string(image.rgba.begin(), image.rgba.end()));
    }
}

#ifdef VARN_TOOL_EXE

TEST(TextureVerb, WritesThePngBesideTheInputOrWhereToldAndReportsFaults) {
    TempDir dir;
    std::vector<std::uint8_t> source = sourceFor(DdsLayout::BGRX8, 6, 4);
    // Decoded in-process as the reference for the tool's output. sky.dds has the same source as
    // its first face, so this image serves for both files.
    varn::Image image = read(buildDds({.layout = DdsLayout::BGRX8, .width = 6, .height = 4}, source));
    writeFile(dir / "wall.dds", buildDds({.layout = DdsLayout::BGRX8, .width = 6, .height = 4}, source));
    writeFile(dir / "sky.dds", buildDds({.layout = DdsLayout::BGRX8, .width = 6, .height = 4, .cube = true},
                                        sourceFor(DdsLayout::BGRX8, 6, 4)));
    // Exactly four bytes, enough for the magic to be read and found wrong instead of being
    // reported as truncated.
    writeFile(dir / "bad.dds", "DDS?");
    fs::create_directories(dir / "out");

    // Runs inside the temporary folder, so the relative names resolve there, and without -o the
    // output takes the input's name with the extension changed to .png.
    ProcessResult r = runProcess({VARN_TOOL_EXE, "texture", "wall.dds"}, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFileText(dir / "wall.png"), varn::encodePng(image));

    r = runProcess({VARN_TOOL_EXE, "texture", "sky.dds", "-o", "out/sky.png"}, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // standard output is for data only
    // A warning goes to standard error and leaves the status at 0; only errors give 1.
    EXPECT_EQ(r.err, "Warning: sky.dds: cube map: only the first face is converted\n");
    EXPECT_EQ(decodePng(readFileText(dir / "out/sky.png")).pixels, packed(image));

    r = runProcess({VARN_TOOL_EXE, "texture", "bad.dds"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varn: bad.dds: offset 0x0: not a DDS file (the magic is not 'DDS ')\n");
    // A failed conversion must not leave an output file that could pass for a result.
    EXPECT_FALSE(fs::exists(dir / "bad.png"));

    r = runProcess({VARN_TOOL_EXE, "texture", "gone.dds"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Only the file name is looked for, so the test does not depend on the wording of the reason.
    EXPECT_NE(r.err.find("gone.dds"), std::string::npos) << r.err;

    r = runProcess({VARN_TOOL_EXE, "texture", "wall.dds", "-o", "wall.dds"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Naming the input as the output must be refused before anything is written: had the PNG
    // replaced the file, it would no longer start with the DDS magic.
    EXPECT_EQ(readFileText(dir / "wall.dds").substr(0, 4), "DDS ");
}

#endif
