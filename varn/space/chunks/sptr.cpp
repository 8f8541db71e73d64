#include "varn/space/chunks/sptr.hpp"

namespace varn::chunks::sptr {

Trees get(ByteStream& f, const StringMap& strings, int /*debug*/) {
    ChunkReader r(f, "sptr");
    TableView t = r.table("trees");
    t.requireAtLeast(68);
    Trees out;
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        if (const std::string* name = strings.find(t.u32(i, 16))) {
            out[*name].push_back(t.matrix(i, 0));
        }
    }
    r.finish();
    return out;
}

void toJSON(JsonWriter& out, const Matrix& matrix) {
    out.beginArray();
    for (float v : matrix) {
        out.value(v);
    }
    out.endArray();
}

void toJSON(JsonWriter& out, const Trees& trees) {
    out.beginObject();
    for (const auto& [name, matrices] : trees) {
        out.key(name).beginArray();
        for (const Matrix& m : matrices) {
            toJSON(out, m);
        }
        out.endArray();
    }
    out.endObject();
}

}  // namespace varn::chunks::sptr
