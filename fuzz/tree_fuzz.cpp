// Compiled tree reader over arbitrary bytes: a tree or a varn::Error, nothing else.
#include "fuzz/fuzz.hpp"
#include "tests/support/TreeBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/tree/TreeForms.hpp"

// Parses the input as a compiled tree and, when that succeeds, formats every vertex as text, so
// that values the reader let through reach the formatter too. Only varn::Error is caught; an
// exception of another type escapes to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto stream = varn::MemoryStream::over({reinterpret_cast<const std::byte*>(data), size}, "fuzz.ctree");
    try {
        varn::Tree tree = varn::TreesReader().read(stream);
        for (const varn::TreeObject& object : tree.objects) {
            for (const varn::trees::Vertex& v : object.vertices) {
                (void)varn::trees::toString(v);
            }
        }
    } catch (const varn::Error&) {
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    using namespace varn::test;
    TreeFileData leavesOnly;
    // Only part 2 is filled; the other parts keep the state TreeFileData starts with.
    leavesOnly.parts[2] = sampleTree().parts[2];
    return {buildTree(sampleTree()), buildTree(TreeFileData{}), buildTree(leavesOnly)};
}
