#include "varn/space/chunks/bwsg.hpp"

#include "varn/space/chunks/bwst.hpp"
#include "varn/core/File.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

namespace varn::chunks::bwsg {

namespace {

std::uint32_t word(const std::byte* p) {
    return Cursor::decode<std::uint32_t>(p);
}

float real(const std::byte* p) {
    return std::bit_cast<float>(word(p));
}

std::uint8_t byte(const std::byte* p) {
    return static_cast<std::uint8_t>(*p);
}

// Bytes a vertex of this stride takes; strides of no known layout read as the 24 common bytes.
std::size_t layoutSize(std::uint32_t stride) {
    return stride == 32 || stride == 37 || stride == 40 ? stride : 24;
}

std::vector<vertice> decodeVertices(const std::byte* p, std::uint32_t stride, std::size_t count) {
    std::size_t step = layoutSize(stride);
    std::vector<vertice> out(count);
    for (vertice& v : out) {
        v.x = real(p), v.y = real(p + 4), v.z = real(p + 8);
        v.n = word(p + 12);
        v.u = real(p + 16), v.v = real(p + 20);
        const std::byte* tail = p + 24;
        if (stride == 37 || stride == 40) {
            v.index_1 = byte(tail), v.index_2 = byte(tail + 1), v.index_3 = byte(tail + 2);
            tail += 3;
            if (stride == 40) {
                v.indexB_1 = byte(tail), v.indexB_2 = byte(tail + 1), v.indexB_3 = byte(tail + 2);
                tail += 3;
            }
            v.weight_1 = byte(tail), v.weight_2 = byte(tail + 1);
            tail += 2;
        }
        if (step != 24) {
            v.t = word(tail), v.bn = word(tail + 4);
        }
        p += step;
    }
    return out;
}

void dump(const std::string& name, const std::vector<ByteView>& pieces) {
    if (!safe_dump_name(name)) {
        return;
    }
    std::filesystem::path path = std::filesystem::path("vertices") / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        throw Error(fmt::format("cannot create folder: {}", ec.message()), path.parent_path().string());
    }
    std::string data;
    for (ByteView piece : pieces) {
        data += asText(piece);
    }
    writeFileAtomic(path, data);
}

}  // namespace

bool safe_dump_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            return false;
        }
        start = end + 1;
    }
    return name != "." && !name.ends_with("/.");
}

Geometries get(ByteStream& f, int debug) {
    ChunkReader r(f, "bwsg");
    Cursor& c = r.cursor();
    std::uint32_t dataSize = 0;
    StringMap strings = bwst::read(r, debug != 0, false, dataSize);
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
    std::uint64_t running = 0;
    for (std::size_t k = 0; k < segments.entry_count; ++k) {
        segmentStart[k] = running;
        running += segments.u32(k, 0);
    }
    ByteView all = c.data();
    std::size_t base = c.pos();

    // Geometries may list the same blocks, and each gets its own copy; the copies are held to a multiple of the
    // chunk's size so that a small chunk listing its blocks over and over cannot exhaust memory.
    std::uint64_t budget = 16 * std::uint64_t{all.size()} + (16u << 20);
    Geometries out;
    std::vector<ByteView> pieces;
    for (std::size_t i = 0; i < geometries.entry_count; ++i) {
        Geometry g;
        g.name = geometries.text(strings, i, 0, "name");
        std::uint32_t first = geometries.u32(i, 1);
        std::uint32_t end = geometries.u32(i, 2);
        g.vertex_count = geometries.u32(i, 3);
        g.type = geometries.text(strings, i, 4, "type");
        if (first < end && end > blocks.entry_count) {
            geometries.fail(i, fmt::format("blocks {} to {} reach past the block table ({} blocks)", first, end - 1,
                                           blocks.entry_count));
        }
        pieces.clear();
        for (std::uint32_t b = first; b < end; ++b) {
            Block block;
            block.type = blocks.u32(b, 0);
            block.stride = blocks.u32(b, 1);
            std::uint32_t size = blocks.u32(b, 2);
            std::uint32_t segment = blocks.u32(b, 3);
            if (segment >= segments.entry_count) {
                blocks.fail(b, fmt::format("segment {} is past the segment table ({} segments)", segment,
                                           segments.entry_count));
            }
            std::uint64_t at = base + segmentStart[segment] + blocks.u32(b, 4);
            std::uint64_t stop = std::min<std::uint64_t>(at + size, all.size());
            ByteView bytes =
                at < stop ? all.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(stop - at)) : ByteView{};
            std::uint64_t need = std::uint64_t{g.vertex_count} * layoutSize(block.stride);
            if (block.type == 0 && need > bytes.size()) {
                blocks.fail(b, fmt::format("{} vertices of stride {} need {} bytes, the block holds {}", g.vertex_count,
                                           block.stride, need, bytes.size()));
            }
            std::uint64_t cost = block.type == 0 ? std::uint64_t{g.vertex_count} * sizeof(vertice) : bytes.size();
            if (cost > budget) {
                blocks.fail(b, "the geometries list their blocks more often than the chunk can hold");
            }
            budget -= cost;
            if (block.type == 0) {
                block.data = decodeVertices(bytes.data(), block.stride, g.vertex_count);
            } else {
                block.data = Bytes(bytes.begin(), bytes.end());
            }
            g.blocks.push_back(std::move(block));
            pieces.push_back(bytes);
        }
        std::string key = g.name;
        Geometry& stored = out.assign(key, std::move(g));
        if (debug != 0) {
            dump(stored.name, pieces);
        }
    }
    r.finish();
    return out;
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
