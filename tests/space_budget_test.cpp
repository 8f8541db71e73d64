// Decoders that resolve references charge what they produce in bytes: with the budget lowered, a small chunk that
// names one long text or block over and over fails with a message of its own, while the default budget lets the
// same chunk through.
#include "tests/support/SpaceBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/space/chunks/bwss.hpp"
#include "varn/space/chunks/bwst.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace varn;
using namespace varn::chunks;
namespace t = varn::test;
namespace r = varn::test::repeated;

namespace {

constexpr std::size_t length = 1000;

StringMap longText() {
    return bwst::decode(asBytes(t::strings({{1, std::string(length, 'x')}, {2, "v"}, {3, "i"}})));
}

StringMap shiftedTexts(std::uint32_t ids) {
    std::string bytes = r::strings(ids, length, true);
    return bwst::decode(asBytes(bytes));
}

bsma::Materials oneLongMaterial() {
    auto m = std::make_shared<bsma::Material>();
    m->properties.assign("text", std::string(length, 'p'));
    return {m};
}

struct Case {
    const char* name;
    std::function<void(const DecodeOptions&)> decode;
};

}  // namespace

TEST(SpaceBudget, RepeatedReferencesFailPastTheLimit) {
    CapturedDiagnostics quiet;
    const Case cases[] = {
        {"bwst", [](const DecodeOptions& o) { bwst::decode(asBytes(r::strings(50, length)), o); }},
        {"sptr", [](const DecodeOptions& o) { sptr::decode(asBytes(r::trees(100)), shiftedTexts(100), o); }},
        {"wgsd", [](const DecodeOptions& o) { wgsd::decode(asBytes(r::decals(20)), longText(), o); }},
        {"bsma", [](const DecodeOptions& o) { bsma::decode(asBytes(r::materials(100)), longText(), o); }},
        {"bsmo",
         [](const DecodeOptions& o) {
             bsmo::decode(asBytes(r::models(10, 50)), longText(), oneLongMaterial(), {}, {}, o);
         }},
        {"bwsg", [](const DecodeOptions& o) { bwsg::decode(asBytes(r::geometries(50, length)), o); }},
        {"bwsg dump",
         [](const DecodeOptions& o) {
             DecodeOptions traced = o;
             traced.debug = 1;
             bwsg::decode(asBytes(r::geometries(50, length, true)), traced);
         }},
        {"bwss", [](const DecodeOptions& o) { bwss::decode(asBytes(r::bwss(500)), longText(), o); }},
    };
    for (const Case& c : cases) {
        DecodeOptions lowered{0, &quiet, Budget{10, 0, 0}};
        try {
            c.decode(lowered);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            EXPECT_NE(e.message().find("the chunk can hold"), std::string::npos) << c.name << ": " << e.what();
            EXPECT_EQ(e.kind(), ErrorKind::limit) << c.name;
        }
        EXPECT_NO_THROW(c.decode(DecodeOptions{0, &quiet, {}})) << c.name;
    }
}

TEST(SpaceBudget, TheLimitIsRatioTimesInputPlusAllowance) {
    EXPECT_EQ((Budget{1000, 5, 0}.limit(7)), 7005u);
    EXPECT_EQ((Budget{1000, 5, 100}.limit(7)), 100005u);                // an input given by the caller wins
    EXPECT_EQ((Budget{}.limit(~std::uint64_t{0})), ~std::uint64_t{0});  // saturates
}

TEST(SpaceBudget, MapSpaceMeasuresTheChunksThatFeedEachAccessor) {
    std::string strings = r::strings(2, length);
    MapSpace space = SpaceReader().read(toBytes(t::space({{"bwst", strings}, {"bsma", r::materials(50)}})));
    // 50 materials of a 1000-byte effect name: about 51 KB of result from about 1.7 KB of chunks.
    space.budget = Budget{20, 0, 0};
    EXPECT_THROW(space.getMaterials(), Error);
    space.budget = Budget{40, 0, 0};
    EXPECT_EQ(space.getMaterials().size(), 50u);
}
