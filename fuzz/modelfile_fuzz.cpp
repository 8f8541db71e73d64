// A model object (.model) read, and its chain of levels followed where every parent is the same bytes again: any
// input gives a model object, or a varn::Error (a chain that loops among others).
#include "fuzz/fuzz.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackedXml.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelFile.hpp"
#include "varn/xml/XmlUnpacker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varn::ByteView bytes(reinterpret_cast<const std::byte*>(data), size);
    try {
        varn::ModelLevel first{"fuzz.model", varn::readModelFile(bytes, "fuzz.model")};
        varn::modelChain(
            first,
            [&](const std::string& resource) {
                return std::optional(
                    std::pair<std::string, varn::Bytes>(resource, varn::Bytes(bytes.begin(), bytes.end())));
            },
            &varn::Diagnostics::silent());
    } catch (const varn::Error&) {
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    using varn::test::modelObjectTree;
    return {varn::test::packXml(modelObjectTree({"vehicles/a/lod0/Hull", false, "vehicles/a/lod1/Hull", "20"})),
            varn::toXmlText(modelObjectTree({"a/b", true, std::nullopt, "1e3"}))};
}
