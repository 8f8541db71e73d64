// Space files: any input loads into a space or fails with a varn::Error, and so does every accessor after it.
#include "fuzz/Silence.hpp"
#include "fuzz/fuzz.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/space/chunks/bwss.hpp"
#include "varn/space/chunks/wgsd.hpp"
#include "varn/core/Error.hpp"

namespace {

template <typename F>
void attempt(F&& run) {
    try {
        run();
    } catch (const varn::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    varn::MapSpace space;
    try {
        space = varn::SpaceReader().read(varn::Bytes(bytes, bytes + size), "fuzz");
    } catch (const varn::Error&) {
        return 0;
    }
    Silence quiet;
    attempt([&] { space.getStrings(); });
    attempt([&] { space.getWater(); });
    attempt([&] { space.getTrees(); });
    attempt([&] { space.getStaticGeometries(); });
    attempt([&] { space.getMaterials(); });
    attempt([&] { space.getMatrices(); });
    attempt([&] { space.getModels(); });
    attempt([&] { space.getModels(false); });
    attempt([&] {
        varn::MemoryStream f = space.getChunk("wgsd");
        varn::chunks::wgsd::get(f, space.getStrings());
    });
    attempt([&] {
        varn::MemoryStream f = space.getChunk("bwss");
        varn::chunks::bwss::get(f, space.getStrings());
    });
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    namespace t = varn::test;
    return {t::sampleSpace(),
            t::space({{"bwst", t::strings({{1, "a"}})},
                      {"bwss", t::bwss(t::wordTable({{1}}), {t::table({}), t::wordTable({{1, 2}}), t::table(3, {"abc"}),
                                                             t::table({}), t::table({}), t::wordTable({{1}})})}})};
}
