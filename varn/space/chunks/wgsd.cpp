#include "varn/space/chunks/wgsd.hpp"

#include "varn/space/chunks/sptr.hpp"

#include <fmt/format.h>

namespace varn::chunks::wgsd {

std::vector<Decal> get(ByteStream& f, const StringMap& strings, int debug) {
    ChunkReader r(f, "wgsd");
    TableView t = r.table("decals");
    t.requireAtLeast(80);
    t.requireWords();
    std::vector<Decal> out(t.entry_count);
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        Decal& d = out[i];
        d.matrix = t.matrix(i, 1);
        std::string* texts[] = {&d.diffuse, &d.normal, &d.extra};
        for (std::size_t k = 0; k < 3; ++k) {
            *texts[k] = t.text(strings, i, 17 + k, "texture");
        }
        d.int0 = t.u32(i, 0);
        for (std::size_t k = 20; k < t.entry_size / 4; ++k) {
            d.int20.push_back(t.u32(i, k));
        }
        if (debug != 0) {
            print_line(d.diffuse);
            print_line(fmt::format("{} {}", hex2(d.int0, 8), hex_list(t.entry(i).subspan(80))));
        }
    }
    TableView second = r.table("second");
    second.requireWords();
    if (debug != 0) {
        for (std::size_t i = 0; i < second.entry_count; ++i) {
            print_line(hex_list(second.entry(i)));
        }
    }
    r.finish();
    return out;
}

void toJSON(JsonWriter& out, const std::vector<Decal>& decals) {
    out.beginArray();
    for (const Decal& d : decals) {
        out.beginObject().key("matrix");
        sptr::toJSON(out, d.matrix);
        out.key("diffuse").value(d.diffuse).key("normal").value(d.normal).key("extra").value(d.extra);
        out.key("int0").value(d.int0).key("int20+").beginArray();
        for (std::uint32_t v : d.int20) {
            out.value(v);
        }
        out.endArray().endObject();
    }
    out.endArray();
}

}  // namespace varn::chunks::wgsd
