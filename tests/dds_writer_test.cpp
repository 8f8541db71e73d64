// DDS writing: every format decodes back through varn's reader (and ImageMagick's, where it reads the format) within
// the error of its block compression, with the whole mip chain; PNG reading refuses what is broken or too large; and
// `varn texture` writes DDS from PNG as a user runs it.
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/GltfFiles.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/DdsWriter.hpp"
#include "varn/texture/Png.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace varn::test;
namespace fs = std::filesystem;

namespace {

varn::Image picture(std::uint32_t w, std::uint32_t h, bool alpha, bool normal) {
    varn::Image image;
    image.width = w;
    image.height = h;
    image.rgba = normal ? ddsNormalPicture(w, h) : ddsPicture(w, h);
    for (std::size_t i = 3; !alpha && i < image.rgba.size(); i += 4) {
        image.rgba[i] = 255;
    }
    return image;
}

// The PNG with its header claiming another size, its CRC mended so that only the size is wrong.
std::string withSize(std::string png, std::uint32_t width, std::uint32_t height) {
    for (auto [at, v] : {std::pair{std::size_t(16), width}, std::pair{std::size_t(20), height}}) {
        for (int k = 0; k < 4; ++k) {
            png[at + std::size_t(k)] = char((v >> (24 - 8 * k)) & 0xFF);
        }
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= std::uint8_t(png[i]);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc ^= 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) {
        png[29 + std::size_t(k)] = char((crc >> (24 - 8 * k)) & 0xFF);
    }
    return png;
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

}  // namespace

TEST(DdsWrite, DecodesBackWithinTheCompressionErrorWithEveryMipLevel) {
    struct Case {
        varn::DdsFormat format;
        const char* stored;  // the reader's name of the format
        bool alpha;
        bool normal;
        int channels;  // compared
        int tolerance;
    };
    for (const Case& c : {Case{varn::DdsFormat::bc1, "BC1", false, false, 4, 40},
                          Case{varn::DdsFormat::bc3, "BC3", true, false, 4, 40},
                          Case{varn::DdsFormat::bc5, "BC5", false, true, 2, 12},
                          Case{varn::DdsFormat::bgra8, "BGRA8", true, false, 4, 0}}) {
        SCOPED_TRACE(c.stored);
        // Sides that are not multiples of four: the edge blocks are partial.
        varn::Image image = picture(22, 10, c.alpha, c.normal);
        std::string dds = varn::encodeDds(image, c.format);
        varn::Image back = varn::readDds(varn::asBytes(dds), "t.dds");
        EXPECT_EQ(back.format, c.stored);
        ASSERT_EQ(back.width, 22u);
        ASSERT_EQ(back.height, 10u);
        int worst = 0;
        for (std::size_t i = 0; i < image.rgba.size(); ++i) {
            if (static_cast<int>(i % 4) < c.channels) {
                worst = std::max(worst, std::abs(int(back.rgba[i]) - int(image.rgba[i])));
            }
        }
        EXPECT_LE(worst, c.tolerance);
        // 22 x 10, 11 x 5, 5 x 2, 2 x 1, 1 x 1: five levels, each of whole blocks (or pixels).
        EXPECT_EQ(u32At(dds, 28), 5u);
        std::size_t block = c.format == varn::DdsFormat::bc1 ? 8 : 16;
        std::size_t expected = 128;
        for (auto [w, h] : {std::pair{22, 10}, std::pair{11, 5}, std::pair{5, 2}, std::pair{2, 1}, std::pair{1, 1}}) {
            expected += c.format == varn::DdsFormat::bgra8 ? std::size_t(w * h * 4)
                                                          : std::size_t((w + 3) / 4) * ((h + 3) / 4) * block;
        }
        EXPECT_EQ(dds.size(), expected);
    }
    // The format chosen for an image: alpha asks for BC3, a normal map for BC5.
    EXPECT_EQ(varn::ddsFormatFor(picture(4, 4, false, false), false), varn::DdsFormat::bc1);
    EXPECT_EQ(varn::ddsFormatFor(picture(4, 4, true, false), false), varn::DdsFormat::bc3);
    EXPECT_EQ(varn::ddsFormatFor(picture(4, 4, true, false), true), varn::DdsFormat::bc5);
}

TEST(DdsWrite, ImageMagickReadsWhatVarnWrites) {
    const char* convert = "/usr/bin/convert";
    if (!varn::test::linuxTool(convert)) {
        GTEST_SKIP() << "ImageMagick not installed";
    }
    TempDir dir;
    for (varn::DdsFormat format : {varn::DdsFormat::bc1, varn::DdsFormat::bc3, varn::DdsFormat::bgra8}) {
        std::string dds = varn::encodeDds(picture(16, 8, format != varn::DdsFormat::bc1, false), format);
        writeFile(dir / "t.dds", dds);
        ProcessResult r = runProcess({convert, (dir / "t.dds").string() + "[0]", "-depth", "8",
                                      "rgba:" + (dir / "t.rgba").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string theirs = readFileText(dir / "t.rgba");
        varn::Image ours = varn::readDds(varn::asBytes(dds), "t.dds");
        ASSERT_EQ(theirs.size(), ours.rgba.size());
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            ASSERT_NEAR(int(std::uint8_t(theirs[i])), int(ours.rgba[i]), 2) << "byte " << i;
        }
    }
}

TEST(PngRead, GivesThePixelsAndRefusesBrokenOrHugeImages) {
    varn::Image image = picture(5, 3, true, false);
    std::string png = varn::encodePng(image);
    varn::Image back = varn::readPng(varn::asBytes(png), "a.png");
    EXPECT_EQ(back.rgba, image.rgba);

    auto error = [](const std::string& bytes) {
        try {
            varn::readPng(varn::asBytes(bytes), "a.png");
        } catch (const varn::Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(error(png.substr(0, png.size() / 2)).find("a.png: not a PNG image"), std::string::npos);
    // A header that claims 20000 x 20000 pixels is refused before anything is allocated.
    std::string huge = withSize(png, 20000, 20000);
    EXPECT_NE(error(huge).find("a.png"), std::string::npos);
    EXPECT_NE(error(huge).find("limit"), std::string::npos) << error(huge);
}

#ifdef VARN_TOOL_EXE
TEST(TextureVerb, WritesDdsFromPng) {
    TempDir dir;
    varn::Image image = picture(8, 8, false, true);
    writeFile(dir / "n.png", varn::encodePng(image));
    ProcessResult r = runProcess({VARN_TOOL_EXE, "texture", "n.png", "--format", "bc5"}, {}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(varn::readDds(varn::asBytes(readFileText(dir / "n.dds")), "n.dds").format, "BC5");
    // The same image gives the same file; without --format an opaque image is BC1.
    r = runProcess({VARN_TOOL_EXE, "texture", "n.png", "-o", "again.dds", "--format", "bc5"}, {}, dir.path());
    EXPECT_EQ(readFileText(dir / "again.dds"), readFileText(dir / "n.dds"));
    r = runProcess({VARN_TOOL_EXE, "texture", "n.png", "-o", "plain.dds"}, {}, dir.path());
    EXPECT_EQ(varn::readDds(varn::asBytes(readFileText(dir / "plain.dds")), "p.dds").format, "BC1");
    r = runProcess({VARN_TOOL_EXE, "texture", "plain.dds", "--format", "bc1"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--format is for a PNG input"), std::string::npos) << r.err;
}
#endif

#ifdef VARN_TOOL_EXE
// varn import with images that are not what they say, lie outside the root, or are too large: each a warning naming
// it, the model and the good image written, nothing outside the output.
TEST(ImportTextures, BadImagesAreWarningsAndNothingLeavesTheOutput) {
    TempDir dir;
    fs::create_directories(dir / "in");
    writeFile(dir / "in/fake.png", "GIF89a, not a PNG");
    writeFile(dir / "secret.png", varn::encodePng(picture(4, 4, false, false)));
    writeFile(dir / "in/huge.png", withSize(varn::encodePng(picture(4, 4, false, false)), 20000, 20000));
    writeFile(dir / "in/good.png", varn::encodePng(picture(8, 8, true, false)));
    varn::test::GltfMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.textureUri = "fake.png";
    std::string json = varn::test::gltfDocument(mesh);
    auto replace = [&](const std::string& from, const std::string& to) {
        std::size_t at = json.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        json.replace(at, from.size(), to);
    };
    replace(R"("images":[{"uri":"fake.png"}])",
            R"("images":[{"uri":"fake.png"},{"uri":"../secret.png"},{"uri":"huge.png"}])");
    replace(R"("textures":[{"source":0}])", R"("textures":[{"source":0},{"source":1},{"source":2}])");
    replace(R"("doubleSided":true,)", R"("doubleSided":true,"normalTexture":{"index":1},)"
                                      R"("extensions":{"KHR_materials_specular":{"specularColorTexture":{"index":2}}},)");
    writeFile(dir / "in/m.gltf", json);
    ProcessResult r = runProcess({VARN_TOOL_EXE, "import", "in/m.gltf", "-o", "out/res/things/m"}, {}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("image 'fake.png' is no PNG, JPEG or DDS image"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("texture '../secret.png' is not a file below the root folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("image 'huge.png' cannot be converted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("limit"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/res/things/m.visual"));
    EXPECT_FALSE(fs::exists(dir / "out/res/things/fake.dds"));
    EXPECT_FALSE(fs::exists(dir / "out/res/things/huge.dds"));
    // With the input's parent as the root, the image beside the input's folder is found too.
    replace(R"({"uri":"fake.png"})", R"({"uri":"good.png"})");
    writeFile(dir / "in/m.gltf", json);
    r = runProcess({VARN_TOOL_EXE, "import", "in/m.gltf", "-o", "out/res/things/m", "--root", "."}, {}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(varn::readDds(varn::asBytes(readFileText(dir / "out/res/things/good.dds")), "g.dds").format, "BC3");
    EXPECT_EQ(varn::readDds(varn::asBytes(readFileText(dir / "out/res/things/secret.dds")), "s.dds").format, "BC5");
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        top.push_back(entry.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"in", "out", "secret.png"}));
    // A root that does not hold the input is refused.
    r = runProcess({VARN_TOOL_EXE, "import", "in/m.gltf", "-o", "out/res/things/m", "--root", "out"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--root"), std::string::npos) << r.err;
}
#endif
