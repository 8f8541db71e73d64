#include "varn/space/chunks/bwsg.hpp"
#include "varn/core/Platform.hpp"

#include "varn/space/chunks/bwst.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

namespace varn::chunks::bwsg {

namespace {

// Bytes a vertex of this stride takes; strides of no known layout read as the 24 common bytes.
std::size_t layoutSize(std::uint32_t stride) {
    return stride == 32 || stride == 37 || stride == 40 ? stride : 24;
}

std::vector<vertice> decodeVertices(Cursor block, std::uint32_t stride, std::size_t count) {
    std::size_t step = layoutSize(stride);
    // Sized from the count alone, so the caller must first have checked that the block holds this
    // many vertices and charged for them.
    std::vector<vertice> out(count);
    for (vertice& v : out) {
        // The layouts add up as 24 common bytes + 8 for t and bn = 32, + 5 for three indexes and
        // two weights = 37, + 3 for the second indexes = 40. The fields must be read in this exact
        // order, with the weights after both index triples.
        Cursor c = block.sub(step, "vertex");
        v.x = c.f32(), v.y = c.f32(), v.z = c.f32();
        v.n = c.u32();
        v.u = c.f32(), v.v = c.f32();
        if (stride == 37 || stride == 40) {
            v.index_1 = c.u8(), v.index_2 = c.u8(), v.index_3 = c.u8();
            if (stride == 40) {
                v.indexB_1 = c.u8(), v.indexB_2 = c.u8(), v.indexB_3 = c.u8();
            }
            v.weight_1 = c.u8(), v.weight_2 = c.u8();
        }
        if (step != 24) {
            v.t = c.u32(), v.bn = c.u32();
        }
    }
    return out;
}

void dump(const std::string& name, const std::vector<ByteView>& pieces, Diagnostics& out) {
    if (!safe_dump_name(name)) {
        return;
    }
    std::string data;
    for (ByteView piece : pieces) {
        data += asText(piece);
    }
    std::filesystem::path path = std::filesystem::path("vertices") / platform::pathFromUtf8(name);
    try {
        out.dump(path, data);
    } catch (const std::filesystem::filesystem_error& e) {
        throw Error(ErrorKind::io, fmt::format("cannot write the dump: {}", e.code().message()),
                    platform::shownPath(path));
    }
}

Geometries read(ChunkReader& r, const DecodeOptions& options) {
    Cursor& c = r.cursor();
    // Geometries may list the same blocks, and each gets its own copy (and, with debug on, its own dump file); the
    // copies and the dumps are charged in bytes so that a small chunk listing its blocks over and over cannot
    // exhaust memory or disk.
    Spending spending(options.budget, c.size());
    std::uint32_t dataSize = 0;
    StringMap strings = bwst::read(r, options, false, dataSize, spending);
    if (dataSize > c.remaining()) {
        c.fail(
            fmt::format("string data of {} bytes runs past the end of the chunk ({} left)", dataSize, c.remaining()));
    }
    c.skip(dataSize);

    TableView geometries = r.table("geometries");
    geometries.requireAtLeast(20);
    TableView blocks = r.table("blocks");
    blocks.requireExactly(20);
    TableView segments = r.table("segments");
    segments.requireExactly(4);
    std::vector<std::uint64_t> segmentStart(segments.entry_count);
    // The running sum is kept in 64 bits, so large sizes do not wrap: segments of 100, 50 and 30
    // bytes start at 0, 100 and 150.
    std::uint64_t running = 0;
    for (std::size_t k = 0; k < segments.entry_count; ++k) {
        segmentStart[k] = running;
        running += segments.entry(k).u32("segment size");
    }
    ByteView all = c.data();
    std::size_t base = c.pos();

    Geometries out;
    std::vector<ByteView> pieces;
    for (std::size_t i = 0; i < geometries.entry_count; ++i) {
        Cursor e = geometries.entry(i);
        Geometry g;
        g.name = geometries.text(strings, e.u32("name id"), i, "name");
        std::uint32_t first = e.u32("first block");
        std::uint32_t end = e.u32("block end");
        g.vertex_count = e.u32("vertex count");
        g.type = geometries.text(strings, e.u32("type id"), i, "type");
        // The block end is exclusive, so 2 to 5 means blocks 2, 3 and 4, and a first at or past
        // the end means no blocks and no error.
        if (first < end && end > blocks.entry_count) {
            geometries.fail(i, fmt::format("blocks {} to {} reach past the block table ({} blocks)", first, end - 1,
                                           blocks.entry_count));
        }
        pieces.clear();
        for (std::uint32_t b = first; b < end; ++b) {
            Cursor d = blocks.entry(b);
            Block block;
            block.type = d.u32("block type");
            block.stride = d.u32("stride");
            std::uint32_t size = d.u32("block size");
            std::uint32_t segment = d.u32("segment");
            std::uint32_t offset = d.u32("offset");
            if (segment >= segments.entry_count) {
                blocks.fail(b, fmt::format("segment {} is past the segment table ({} segments)", segment,
                                           segments.entry_count));
            }
            // Both positions are cut off at the chunk's end rather than failing. With base 500,
            // segment start 100 and offset 20 the block begins at 620; a size of 40 would end at
            // 660, but a chunk of 640 bytes leaves 20.
            std::uint64_t at = std::min<std::uint64_t>(base + segmentStart[segment] + offset, all.size());
            std::uint64_t stop = std::min<std::uint64_t>(at + size, all.size());
            ByteView bytes = all.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(stop - at));
            std::uint64_t need = std::uint64_t{g.vertex_count} * layoutSize(block.stride);
            // Only vertex blocks must be complete: 10 vertices of stride 32 need 320 bytes, while
            // a raw block keeps whatever part the chunk holds.
            if (block.type == 0 && need > bytes.size()) {
                blocks.fail(b, fmt::format("{} vertices of stride {} need {} bytes, the block holds {}", g.vertex_count,
                                           block.stride, need, bytes.size()));
            }
            // A vertex takes about vertexCost bytes as a record and in JSON; a raw block twice its size as hex.
            std::uint64_t cost = block.type == 0 ? std::uint64_t{g.vertex_count} * vertexCost : 2 * bytes.size();
            // The extra 16 makes empty blocks cost something too. Ten vertices come to 1600 + 16 =
            // 1616, and with debug on a 320-byte block adds 320 for its dump.
            if (!spending.spend(cost + 16) || (options.debug != 0 && !spending.spend(bytes.size()))) {
                blocks.fail(b,
                            fmt::format("the geometries list their blocks more often than the chunk can hold ({} "
                                        "bytes at most)",
                                        spending.limit()),
                            ErrorKind::limit);
            }
            // Offset minus position gives where the chunk begins, so adding the block's place
            // makes errors inside it report a position on the same scale.
            Cursor data(bytes, c.offset() - c.pos() + at, r.chunk());
            if (block.type == 0) {
                block.data = decodeVertices(data, block.stride, g.vertex_count);
            } else {
                block.data = Bytes(bytes.begin(), bytes.end());
            }
            g.blocks.push_back(std::move(block));
            pieces.push_back(bytes);
        }
        // The key is copied out first because the geometry, name included, is moved in the same
        // call; the dump then uses the stored record.
        std::string key = g.name;
        Geometry& stored = out.assign(key, std::move(g));
        if (options.debug != 0) {
            dump(stored.name, pieces, options.sink());
        }
    }
    return out;
}

}  // namespace

bool safe_dump_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') {
        return false;
    }
    // Checks each part between slashes, so a/../b is refused while a..b passes. The last part ends
    // at the name's length, and the step past it ends the loop.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            return false;
        }
        start = end + 1;
    }
    // A final single dot names a folder, not a file; one in the middle, as in a/./b, still leads
    // to a file and passes.
    return name != "." && !name.ends_with("/.");
}

Geometries decode(ByteView chunk, const DecodeOptions& options) {
    ChunkReader r(chunk, "bwsg");
    return read(r, options);
}

Geometries get(ByteStream& f, int debug, Diagnostics* diagnostics) {
    return over_stream(f, "bwsg", [&](ChunkReader& r) { return read(r, {debug, diagnostics, {}}); });
}

void vertice::toJSON(JsonWriter& out) const {
    out.beginObject();
    out.key("x").value(x).key("y").value(y).key("z").value(z).key("u").value(u).key("v").value(v);
    out.key("n").value(n).key("t").value(t).key("bn").value(bn);
    out.endObject();
}

std::string vertice::toJSON() const {
    JsonWriter out;
    toJSON(out);
    return out.take();
}

void toJSON(JsonWriter& out, const Geometries& geometries) {
    out.beginObject();
    for (const auto& [name, g] : geometries) {
        out.key(name).beginObject();
        out.key("name").value(g.name).key("type").value(g.type).key("vertex_count").value(g.vertex_count);
        out.key("blocks").beginArray();
        for (const Block& b : g.blocks) {
            out.beginObject().key("type").value(b.type).key("stride").value(b.stride).key("data");
            // The held alternative decides the form, not the type number, so the raw branch can
            // rely on finding bytes.
            if (const auto* verts = std::get_if<std::vector<vertice>>(&b.data)) {
                out.beginArray();
                for (const vertice& v : *verts) {
                    v.toJSON(out);
                }
                out.endArray();
            } else {
                const Bytes& raw = std::get<Bytes>(b.data);
                static constexpr char digits[] = "0123456789ABCDEF";
                std::string hex;
                hex.reserve(raw.size() * 2);
                for (std::byte x : raw) {
                    // The high half goes first, so the byte 0x4F becomes 4F.
                    hex += digits[static_cast<unsigned>(x) >> 4];
                    hex += digits[static_cast<unsigned>(x) & 0xF];
                }
                out.value(hex);
            }
            out.endObject();
        }
        out.endArray().endObject();
    }
    out.endObject();
}

}  // namespace varn::chunks::bwsg
