// A whole model read and written as OBJ/MTL texts: any input gives a model, or a varn::Error. The input is
// split in two: a u16 length, that many bytes of visual, then the primitives file.
#include "fuzz/fuzz.hpp"
#include "tests/support/ModelFiles.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/ModelWriter.hpp"
#include "varn/core/Error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    std::size_t visualSize = std::min<std::size_t>(data[0] | (std::size_t(data[1]) << 8), size - 2);
    const auto* bytes = reinterpret_cast<const std::byte*>(data) + 2;
    varn::MemoryStream visual = varn::MemoryStream::over(varn::ByteView(bytes, visualSize), "fuzz.visual");
    varn::MemoryStream primitives =
        varn::MemoryStream::over(varn::ByteView(bytes + visualSize, size - 2 - visualSize), "fuzz.primitives");
    try {
        varn::Primitive model = varn::ModelReader().read(primitives, visual);
        (void)varn::OBJModelWriter(true, true, true).buildTexts(model, "fuzz.mtl");
    } catch (const varn::Error&) {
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
    return seeds;
}
