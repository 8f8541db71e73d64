// The primitives container and its sections: any input gives sections, or a varn::Error. Every section is tried
// as a vertex, an index and a stream section.
#include "fuzz/fuzz.hpp"
#include "tests/support/ModelFiles.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelForms.hpp"

// Splits the input into named sections, then runs every section through the vertex, index and
// stream readers in turn, whatever its name says it holds. An Error while splitting ends the input
// there. An Error from one reader is swallowed on the spot, so the remaining kinds and the later
// sections still get their turn. Other exception types are not caught and reach the fuzzer as a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varn::MemoryStream stream =
        varn::MemoryStream::over(varn::ByteView(reinterpret_cast<const std::byte*>(data), size), "fuzz");
    varn::ModelReader reader;
    try {
        varn::OrderedMap<std::string, varn::Section> sections = reader.readSections(stream);
        for (auto& entry : sections) {
            varn::MemoryStream& section = *entry.value.data;
            for (int kind = 0; kind < 3; ++kind) {
                // The attempt before leaves the position wherever it stopped or threw, so each one
                // starts by rewinding.
                section.seek(0);
                try {
                    if (kind == 0) {
                        (void)reader.readVertices(section);
                    } else if (kind == 1) {
                        (void)reader.readIndices(section);
                    } else {
                        (void)reader.readStream(section);
                    }
                } catch (const varn::Error&) {
                }
            }
        }
    } catch (const varn::Error&) {
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    using namespace varn::test;
    std::vector<std::string> seeds;
    for (const char* format :
         {"xyznuv", "xyznuvtb", "xyznuviiiwwtb", "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"}) {
        seeds.push_back(sampleModel(format, 5, 3, 2, true, true).primitives);
    }
    // A file put together by hand: three list32 indices and a uv2 stream of one pair, with no
    // vertex section beside them.
    seeds.push_back(primitivesFile(
        {{"i", indexSection("list32", {0, 1, 2}, {{0, 1, 0, 3}})}, {"u", uv2Stream({{0.5f, 0.25f}}, false)}}));
    return seeds;
}
