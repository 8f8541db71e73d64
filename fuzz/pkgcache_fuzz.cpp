// The index cache loader on arbitrary text: it refuses what is not an index, and what it accepts writes back as
// a cache that loads to the same index.
#include "fuzz/fuzz.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "varn/package/PackageIndex.hpp"

#include <cstdio>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<varn::PackageIndex> index = varn::PackageIndex::fromJson(text);
    if (!index) {
        return 0;
    }
    std::string json = index->topNode().toJson();
    std::shared_ptr<varn::PackageIndex> again = varn::PackageIndex::fromJson(json);
    if (!again || again->topNode().toJson() != json) {
        std::fprintf(stderr, "cache text does not read back: %s\n", json.c_str());
        __builtin_trap();
    }
    // Every top key is found as it stands (a cache's keys are taken as they are, lower case or not), and
    // lookups step through the folders as findFile does.
    for (const varn::IndexItem& item : index->topNode()) {
        if (!index->get(varn::PackageIndex::top, item.key)) {
            __builtin_trap();
        }
        for (const varn::IndexItem& inner : item.value) {
            (void)item.value.find(inner.key);
        }
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    // An index as loadIndex builds it, with fixed package paths so the seed stays the same.
    std::shared_ptr<varn::PackageIndex> index = varn::PackageIndex::create();
    const std::string a = "/game/res/packages/a.pkg";
    std::uint32_t content = index->addFolder(varn::PackageIndex::top, "content");
    std::uint32_t area = index->addFolder(content, "area");
    index->addFile(area, "model.primitives", a);
    index->addFile(area,
                   "\xC3\x9C"
                   "ber.visual",
                   "/game/res/packages/b.pkg");
    index->addFile(content, "", a);
    index->addFile(index->addFolder(varn::PackageIndex::top, ""), "top.txt", a);
    // Names that once shared one hash, and folders nested deep.
    std::shared_ptr<varn::PackageIndex> colliding = varn::PackageIndex::create();
    std::uint32_t top = colliding->addFolder(varn::PackageIndex::top, "");
    for (const std::string& name : varn::test::collidingNames(64)) {
        colliding->addFile(top, name, a);
    }
    std::string deep;
    for (int i = 0; i < 200; ++i) {
        deep += "{\"a\": ";
    }
    deep += "\"p\"" + std::string(200, '}');
    return {colliding->topNode().toJson(),
            deep,
            index->topNode().toJson(),
            "{}",
            "{\"\": {\"a\": \"p\", \"a\": {\"b\": \"q\"}}}",
            "{\"a\\u0000b\": {\"\\ud83d\\ude00\": \"\\\"\\\\\"}}"};
}
