/*
 * Decodes decals from a "wgsd" chunk and writes them out as JSON. decode wraps bytes in a
 * ChunkReader and get takes one from over_stream; both pass it to read, which handles the decal
 * table first and the second table after it. toJSON works only on the finished vector.
 */
#include "varn/space/chunks/wgsd.hpp"

#include "varn/space/chunks/sptr.hpp"

#include <fmt/format.h>

namespace varn::chunks::wgsd {

namespace {

std::vector<Decal> read(ChunkReader& r, const StringMap& strings, const DecodeOptions& options) {
    Diagnostics& trace = options.sink();
    TableView t = r.table("decals");
    t.requireAtLeast(80);
    t.requireWords();
    // Each entry is charged its own size plus the length of its three names, because many decals
    // can repeat one long string. An 80-byte entry with three 20-byte names costs 140.
    Spending spending(options.budget, r.cursor().size() + strings.text_bytes());
    SharedTexts shared(strings);
    std::vector<Decal> out(t.entry_count);
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        Decal& d = out[i];
        Cursor e = t.entry(i);
        d.int0 = e.u32("int0");
        d.matrix = read_matrix(e);
        std::uint64_t cost = t.entry_size;
        for (SharedText* text : {&d.diffuse, &d.normal, &d.extra}) {
            *text = t.text(shared, e.u32("texture id"), i, "texture");
            cost += text->size();
        }
        if (!spending.spend(cost)) {
            t.fail(
                i,
                fmt::format("texture names repeat beyond what the chunk can hold ({} bytes at most)", spending.limit()),
                ErrorKind::limit);
        }
        // int0, the matrix and the three ids take the first 80 bytes, so an 80-byte entry leaves
        // int20 empty and an 88-byte one gives it two values.
        ByteView rest = e.bytes(e.remaining());
        for (Cursor values(rest); values.remaining() >= 4;) {
            d.int20.push_back(values.u32());
        }
        if (options.debug != 0) {
            trace.trace(d.diffuse.str());
            trace.trace(fmt::format("{} {}", hex2(d.int0, 8), hex_list(rest)));
        }
    }
    // Read even without debug, so its word check still applies and the reader moves past it; its
    // contents go only to the trace.
    TableView second = r.table("second");
    second.requireWords();
    if (options.debug != 0) {
        for (std::size_t i = 0; i < second.entry_count; ++i) {
            trace.trace(hex_list(second.bytes(i)));
        }
    }
    return out;
}

}  // namespace

std::vector<Decal> decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options) {
    ChunkReader r(chunk, "wgsd");
    return read(r, strings, options);
}

std::vector<Decal> get(ByteStream& f, const StringMap& strings, int debug, Diagnostics* diagnostics) {
    return over_stream(f, "wgsd", [&](ChunkReader& r) { return read(r, strings, {debug, diagnostics, {}}); });
}

void toJSON(JsonWriter& out, const std::vector<Decal>& decals) {
    out.beginArray();
    for (const Decal& d : decals) {
        out.beginObject().key("matrix");
        sptr::toJSON(out, d.matrix);
        out.key("diffuse").value(d.diffuse.str()).key("normal").value(d.normal.str());
        out.key("extra").value(d.extra.str());
        out.key("int0").value(d.int0).key("int20+").beginArray();
        for (std::uint32_t v : d.int20) {
            out.value(v);
        }
        out.endArray().endObject();
    }
    out.endArray();
}

}  // namespace varn::chunks::wgsd
