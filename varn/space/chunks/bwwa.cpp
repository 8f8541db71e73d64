/*
 * Reads a table of six floats per entry into Water records and writes such records as a JSON
 * array. decode and get share one read, which needs neither options nor strings.
 */
#include "varn/space/chunks/bwwa.hpp"

namespace varn::chunks::bwwa {

namespace {

std::vector<Water> read(ChunkReader& r) {
    TableView t = r.table("water");
    // Six floats of 4 bytes make 24. A longer entry is accepted and its tail ignored, because each
    // entry has its own cursor.
    t.requireAtLeast(24);
    std::vector<Water> out(t.entry_count);
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        Cursor e = t.entry(i);
        Water& w = out[i];
        // The reads must follow the stored order: three position floats, then width, height and
        // orientation.
        for (float& v : w.position) {
            v = e.f32("position");
        }
        w.width = e.f32("width");
        w.height = e.f32("height");
        w.orientation = e.f32("orientation");
    }
    return out;
}

}  // namespace

std::vector<Water> decode(ByteView chunk, const DecodeOptions&) {
    ChunkReader r(chunk, "bwwa");
    return read(r);
}

std::vector<Water> get(ByteStream& f, int /*debug*/) {
    return over_stream(f, "bwwa", read);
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
