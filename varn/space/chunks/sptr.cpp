/*
 * Groups the matrices of a table by the text their name id stands for, and writes the groups as a
 * JSON object of arrays. Grouping goes by text, not id, so two ids with equal text fill one list.
 */
#include "varn/space/chunks/sptr.hpp"

#include <fmt/format.h>

namespace varn::chunks::sptr {

namespace {

Trees read(ChunkReader& r, const StringMap& strings, const DecodeOptions& options) {
    TableView t = r.table("trees");
    // A matrix of 16 floats takes 64 bytes and the name id after it 4, which makes 68.
    t.requireAtLeast(68);
    Spending spending(options.budget, r.cursor().size() + strings.text_bytes());
    Trees out;
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        Cursor e = t.entry(i);
        Matrix m = read_matrix(e);
        const std::string_view* name = strings.find(e.u32("name id"));
        if (name == nullptr) {
            continue;
        }
        // Looked up afresh for every entry, so no pointer into the map is kept across an
        // insertion.
        std::vector<Matrix>* list = out.find(*name);
        if (list == nullptr) {
            // A name is charged only when it opens a new list; further matrices under it cost
            // nothing here.
            if (!spending.spend(name->size())) {
                t.fail(i,
                       fmt::format("tree names repeat beyond what the chunk can hold ({} bytes at most)",
                                   spending.limit()),
                       ErrorKind::limit);
            }
            list = &out[*name];
        }
        list->push_back(m);
    }
    return out;
}

}  // namespace

Trees decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options) {
    ChunkReader r(chunk, "sptr");
    return read(r, strings, options);
}

Trees get(ByteStream& f, const StringMap& strings, int debug) {
    return over_stream(f, "sptr", [&](ChunkReader& r) { return read(r, strings, {debug, nullptr, {}}); });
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
