#include "varn/space/chunks/bwwa.hpp"

namespace varn::chunks::bwwa {

std::vector<Water> get(ByteStream& f, int /*debug*/) {
    ChunkReader r(f, "bwwa");
    TableView t = r.table("water");
    t.requireAtLeast(24);
    std::vector<Water> out(t.entry_count);
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        out[i] = {{t.f32(i, 0), t.f32(i, 1), t.f32(i, 2)}, t.f32(i, 3), t.f32(i, 4), t.f32(i, 5)};
    }
    r.finish();
    return out;
}

void toJSON(JsonWriter& out, const std::vector<Water>& water) {
    out.beginArray();
    for (const Water& w : water) {
        out.beginObject().key("position").beginArray();
        for (float v : w.position) {
            out.value(v);
        }
        out.endArray();
        out.key("width").value(w.width).key("height").value(w.height).key("orientation").value(w.orientation);
        out.endObject();
    }
    out.endArray();
}

}  // namespace varn::chunks::bwwa
