#include "varn/space/chunks/bwst.hpp"

#include "varn/core/Utf8.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace varn::chunks::bwst {

StringMap read(ChunkReader& r, bool debug, bool entryLines, std::uint32_t& dataSize) {
    TableView t = r.table("strings");
    t.requireAtLeast(12);
    if (debug) {
        print_table(t.entry_size, t.entry_count);
    }
    Cursor& c = r.cursor();
    dataSize = c.u32("string data size");
    std::size_t start = c.pos();
    ByteView all = c.data();
    StringMap out;
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        std::uint64_t at = start + std::uint64_t{t.u32(i, 1)};
        std::uint64_t end = std::min<std::uint64_t>(at + t.u32(i, 2), all.size());
        std::string_view text;
        if (at < end) {
            text = asText(all.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)));
        }
        if (!isValidUtf8(text)) {
            t.fail(i, "text is not valid UTF-8");
        }
        std::string& stored = out.assign(t.u32(i, 0), std::string(text));
        if (debug && entryLines) {
            print_line(fmt::format("{} {}", hex2(t.u32(i, 0), 8), stored));
        }
    }
    return out;
}

StringMap get(ByteStream& f, int debug) {
    ChunkReader r(f, "bwst");
    std::uint32_t dataSize = 0;
    StringMap out = read(r, debug != 0, true, dataSize);
    r.finish();
    return out;
}

void toJSON(JsonWriter& out, const StringMap& strings) {
    out.beginObject();
    for (const auto& [id, text] : strings) {
        out.key(std::to_string(id)).value(text);
    }
    out.endObject();
}

}  // namespace varn::chunks::bwst
