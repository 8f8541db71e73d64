// Chunk decoders over raw chunk bytes: the first byte picks the decoder, the rest is the chunk. Any input decodes
// or fails with a varn::Error.
#include "fuzz/Silence.hpp"
#include "fuzz/fuzz.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/space/chunks/bsma.hpp"
#include "varn/space/chunks/bsmi.hpp"
#include "varn/space/chunks/bsmo.hpp"
#include "varn/space/chunks/bwsg.hpp"
#include "varn/space/chunks/bwss.hpp"
#include "varn/space/chunks/bwst.hpp"
#include "varn/space/chunks/bwwa.hpp"
#include "varn/space/chunks/sptr.hpp"
#include "varn/space/chunks/table.hpp"
#include "varn/space/chunks/wgsd.hpp"

using namespace varn;
using namespace varn::chunks;

namespace {

// The order is part of the input format: the first byte modulo Count, which is 11, picks the
// entry, so byte 13 runs Sptr (13 % 11 = 2). Inserting or reordering entries sends saved inputs to
// other decoders. Count must stay last, and an entry without a case in decode falls to the default
// and tests nothing.
enum Decoder : std::uint8_t { Bwst, Bwwa, Sptr, Wgsd, Bwsg, Bsma, Bsmi, Bsmo, Bwss, ReadTable, LazyTable, Count };

// What the decoders that join chunks are handed: names 1 to 4, two materials, one geometry, one placement.
struct Context {
    StringMap strings;
    bsma::Materials materials;
    bwsg::Geometries geometries;
    bsmi::MatricesByModel matrices;

    Context() {
        for (std::uint32_t id = 1; id <= 4; ++id) {
            strings.assign(id, std::string(id == 1 ? 1024 : id, 'a'));  // id 1: the long text of the repeated seeds
        }
        materials = {std::make_shared<bsma::Material>(), std::make_shared<bsma::Material>()};
        bwsg::Geometry g;
        // The same text as string id 2, so a chunk that names id 2 can match this geometry.
        g.name = "aa";
        g.blocks.push_back({0, 24, std::vector<bwsg::vertice>(2)});
        geometries.assign(g.name, g);
        matrices[0].push_back(Matrix{});
    }
};

void decode(Decoder which, MemoryStream& f, const Context& c) {
    // The byte path with traces and dumps on, into a sink that drops them, and an allowance small enough that the
    // repeated seeds meet the budget.
    ByteView bytes = f.view();
    // Built anew on each call, so what one input does to the options cannot reach the next.
    DecodeOptions o{1, &Diagnostics::silent(), Budget{kBudgetRatio, 1 << 16, 0}};
    switch (which) {
        case Bwst:
            bwst::decode(bytes, o);
            break;
        case Bwwa:
            bwwa::decode(bytes, o);
            break;
        case Sptr:
            sptr::decode(bytes, c.strings, o);
            break;
        case Wgsd:
            wgsd::decode(bytes, c.strings, o);
            break;
        case Bwsg:
            bwsg::decode(bytes, o);
            break;
        case Bsma:
            bsma::decode(bytes, c.strings, o);
            break;
        case Bsmi:
            // Only this decoder runs with debug set to 2; o is local, so the setting ends with
            // this call.
            o.debug = 2;
            bsmi::decode(bytes, o);
            break;
        case Bsmo:
            bsmo::decode(bytes, c.strings, c.materials, c.geometries, c.matrices, o);
            break;
        case Bwss:
            bwss::decode(bytes, c.strings, o);
            break;
        case ReadTable:
            (void)read_table(f).entries();
            break;
        case LazyTable: {
            Table t(f, 2, "fuzz");
            TableIterator it(t);
            // The body is empty because stepping the iterator to its end is the whole test.
            while (it.next()) {
            }
            break;
        }
        // The entry point never gets here, since its modulo keeps the value below Count.
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and shared by the later ones; being const, it carries nothing from
    // one input to the next.
    static const Context context;
    // An empty input has no selector byte, and size - 1 below would wrap round to a huge length. A
    // single byte passes and gives its decoder an empty chunk.
    if (size == 0) {
        return 0;
    }
    auto which = static_cast<Decoder>(data[0] % Count);
    MemoryStream f = MemoryStream::over(ByteView(reinterpret_cast<const std::byte*>(data) + 1, size - 1), "fuzz");
    // Declared outside the try, so output stays off until the function returns, also when decode
    // throws an Error.
    Silence quiet;
    // Only varn::Error counts as a proper refusal; another exception, such as std::bad_alloc,
    // escapes and ends the run as a crash.
    try {
        decode(which, f, context);
    } catch (const Error&) {
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    namespace t = varn::test;
    // Puts the decoder's number before the chunk. The numbers run from 0 to 10, so the entry
    // point's modulo leaves them as they are.
    auto seed = [](Decoder which, const std::string& chunk) { return std::string(1, char(which)) + chunk; };
    t::BsmoTables models;
    models.nodeRanges = {{0, 1}};
    models.models = {{{0, 0, 0, 1, 1, 1}, 1, 2, 3}};
    models.realBoxes = {{0, 0, 0, 1, 1, 1}};
    models.nodes = {{0, 0}, {0, 1}};
    models.groups = {{0, 0, 0, 0, 2, 3, 0}, {0, 0, 1, 1, 2, 2, 0}};
    models.table3 = t::wordTable({{1}});
    // Two vertices of 37 bytes take 74 bytes; the Bwsg seed repeats both numbers in its first
    // block row, so they must change together.
    std::string verts = t::vertices(37, {{}, {}});
    return {
        seed(Bwst, t::strings({{1, "a"}, {2, "bc"}, {1, "d"}})),
        seed(Bwwa, t::bwwa({{{1, 2, 3}, 4, 5, 6}})),
        seed(Sptr, t::sptr({{t::matrix(0), 1}, {t::matrix(1), 9}})),
        seed(Wgsd, t::wgsd({{0, t::matrix(0), 1, 2, 3, {4}}}, {{1, 2}})),
        seed(Bwsg,
             t::bwsg({{1, "g"}, {2, "t"}}, {{1, 0, 2, 2, 2}}, {{0, 37, 74, 0, 0}, {1, 0, 4, 1, 2}}, {verts, "abcdef"})),
        seed(Bsma, t::bsma({{0, 0, 2}, {0xFFFFFFFF, 1, 1}}, {1}, {{2, 1, 1}, {3, 5, 0}, {4, 2, t::floatBits(1)}},
                           {{1, 2}}, {t::matrix(0)})),
        seed(Bsmi, t::bsmi({t::matrix(0), t::matrix(1)}, {3, 0})),
        seed(Bsmo, t::bsmo(models)),
        seed(Bwss, t::bwss(t::wordTable({{1, 2}}), {t::table({}), t::wordTable({{1}}), t::table(2, {"ab"}),
                                                    t::table(0, {""}), t::table({}), t::wordTable({{3}})})),
        // References to one long text or block, repeated past what the chunk can hold.
        seed(Bwst, t::repeated::strings(100, 256)),
        seed(Sptr, t::repeated::trees(20)),
        seed(Wgsd, t::repeated::decals(4)),
        seed(Bsma, t::repeated::materials(16)),
        seed(Bsmo, t::repeated::models(6, 20)),
        seed(Bwsg, t::repeated::geometries(60, 512, true)),
        seed(Bwss, t::repeated::bwss(8)),
        seed(ReadTable, t::table(3, {"abc", "def"})),
        seed(LazyTable, t::table(6, {"abcdef", "ghijkl"})),
    };
}
