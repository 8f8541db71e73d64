// Space files: any input loads into a space or fails with a varn::Error, and so does every accessor after it.
#include "fuzz/Silence.hpp"
#include "fuzz/fuzz.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/space/SpaceReader.hpp"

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
    space.budget.allowance = 1 << 16;  // so that the repeated seeds meet the budget at once
    Silence quiet;
    attempt([&] { space.getStrings(); });
    attempt([&] { space.getWater(); });
    attempt([&] { space.getTrees(); });
    attempt([&] { space.getStaticGeometries(); });
    attempt([&] { space.getMaterials(); });
    attempt([&] { space.getMatrices(); });
    attempt([&] { space.getModels(); });
    attempt([&] { space.getModels(false); });
    attempt([&] { space.getDecals(); });
    attempt([&] { space.dumpBwss(); });
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    namespace t = varn::test;
    // Every id, material and group naming one long text: far more result than the file can pay for. The string
    // table goes last, so that most prefixes fail early.
    return {t::space({{"bsma", t::repeated::materials(100)},
                      {"bsmi", t::bsmi({}, {})},
                      {"bsmo", t::repeated::models(10, 50)},
                      {"wgsd", t::repeated::decals(20)},
                      {"bwss", t::repeated::bwss(100)},
                      {"bwst", t::repeated::strings(50, 2048)}}),
            t::space({{"bwsg", t::repeated::geometries(100, 2048)}}), t::sampleSpace(),
            t::space({{"bwst", t::strings({{1, "a"}})},
                      {"bwss", t::bwss(t::wordTable({{1}}), {t::table({}), t::wordTable({{1, 2}}), t::table(3, {"abc"}),
                                                             t::table({}), t::table({}), t::wordTable({{1}})})}})};
}
