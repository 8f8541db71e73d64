// A whole model read and written as OBJ/MTL texts: any input gives a model, or a varn::Error. The model read as a
// view over the bytes succeeds or fails alike and gives the same texts. The input is split in two: a u16 length, that
// many bytes of visual, then the primitives file.
#include "fuzz/fuzz.hpp"
#include "tests/support/ModelFiles.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelForms.hpp"
#include "varn/model/ModelWriterForms.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    std::size_t visualSize = std::min<std::size_t>(data[0] | (std::size_t(data[1]) << 8), size - 2);
    const auto* bytes = reinterpret_cast<const std::byte*>(data) + 2;
    varn::MemoryStream visual = varn::MemoryStream::over(varn::ByteView(bytes, visualSize), "fuzz.visual");
    varn::MemoryStream primitives =
        varn::MemoryStream::over(varn::ByteView(bytes + visualSize, size - 2 - visualSize), "fuzz.primitives");
    std::optional<varn::Primitive> model;
    try {
        model = varn::ModelReader().read(primitives, visual);
    } catch (const varn::Error&) {
    }
    std::optional<varn::ModelView> view;
    try {
        view = varn::ModelReader().readView(primitives.view(), "fuzz.primitives", visual.view(), "fuzz.visual");
    } catch (const varn::Error&) {
    }
    // Records are not compared: a NaN read from the file equals nothing, itself included.
    if (model.has_value() != view.has_value()) {
        std::abort();
    }
    if (model) {
        varn::OBJModelWriter writer(true, true, true);
        varn::OBJModelWriter::Texts texts = writer.buildTexts(*model, "fuzz.mtl");
        varn::OBJModelWriter::Texts fromView = writer.buildTexts(*view, "fuzz.mtl");
        if (texts.obj != fromView.obj || texts.mtl != fromView.mtl) {
            std::abort();
        }
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    int n = 0;
    for (const char* format :
         {"xyznuv", "xyznuvtb", "xyznuviiiwwtb", "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"}) {
        varn::test::ModelFiles model = varn::test::sampleModel(format, 4, 2, 2, n % 2 == 0, n % 3 == 0);
        ++n;
        std::string seed;
        seed += static_cast<char>(model.visual.size() & 0xFF);
        seed += static_cast<char>(model.visual.size() >> 8);
        seeds.push_back(seed + model.visual + model.primitives);
    }
    // Many render sets naming one index section, each taking its own group: once a quadratic path.
    std::vector<std::uint32_t> indices;
    std::vector<varn::test::StoredGroup> groups;
    std::vector<varn::test::VisualSet> sets;
    for (std::uint32_t s = 0; s < 64; ++s) {
        indices.insert(indices.end(), {0, 1, 2});
        groups.push_back({s * 3, 1, 0, 3});
        sets.push_back({{"Scene Root"}, "v", "i", std::nullopt, {{s, {}, std::nullopt}}});
    }
    std::string primitives = varn::test::primitivesFile(
        {{"v", varn::test::vertexSection("xyznuv", std::vector<varn::test::StoredVertex>(3))},
         {"i", varn::test::indexSection("list", indices, groups)}});
    std::string visual = varn::toXmlText(varn::test::visualTree(sets));
    if (visual.size() < 0x10000) {
        seeds.push_back(std::string{static_cast<char>(visual.size() & 0xFF), static_cast<char>(visual.size() >> 8)} +
                        visual + primitives);
    }
    return seeds;
}
