#include "varn/space/chunks/bwss.hpp"

#include <fmt/format.h>

namespace varn::chunks::bwss {

namespace {

// Table B stands at this offset whatever the size of table A.
constexpr std::size_t tableB = 3716;

enum class Form { List, Bytes, Words };

struct Layout {
    const char* name;
    Form form;
};

void dumpTable(ChunkReader& r, const StringMap& strings, const Layout& layout, Diagnostics& out, Spending& spending) {
    TableView t = r.table(layout.name);
    if (layout.form != Form::Bytes) {
        t.requireWords();
    }
    print_table(t.entry_size, t.entry_count, out);
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        Cursor e = t.entry(i);
        values.clear();
        while (layout.form == Form::Bytes ? !e.atEnd() : e.remaining() >= 4) {
            values.push_back(layout.form == Form::Bytes ? e.u8() : e.u32());
        }
        std::string line;
        if (layout.form == Form::List) {
            line = hex_list(t.bytes(i));
        } else {
            for (std::size_t k = 0; k < values.size(); ++k) {
                line += k == 0 ? "" : " ";
                line += hex2(values[k], layout.form == Form::Bytes ? 2 : 8);
            }
        }
        out.trace(line);
        for (std::size_t p = 0; p < values.size(); ++p) {
            if (const std::string_view* text = strings.find(values[p])) {
                // Every value may name the longest text: what is printed is charged, not how many values there are.
                if (!spending.spend(text->size() + 8)) {
                    t.fail(
                        i,
                        fmt::format("texts repeat beyond what the chunk can hold ({} bytes at most)", spending.limit()),
                        ErrorKind::limit);
                }
                out.trace(fmt::format("{} {}", p, *text));
            }
        }
    }
    out.trace("position " + hex2(r.cursor().offset()));
}

void dump(ChunkReader& r, const StringMap& strings, const DecodeOptions& options) {
    static constexpr Layout layouts[] = {{"A", Form::List},  {"B", Form::List},  {"C", Form::List}, {"D", Form::Bytes},
                                         {"E", Form::Bytes}, {"F", Form::Bytes}, {"G", Form::Words}};
    Diagnostics& out = options.sink();
    Spending spending(options.budget, r.cursor().size() + strings.text_bytes());
    try {
        for (const Layout& layout : layouts) {
            dumpTable(r, strings, layout, out, spending);
            if (layout.name[0] == 'A') {
                // The move and its position line come first; a chunk too short fails when table B's header is read.
                std::uint64_t at = r.cursor().offset() - r.cursor().pos() + tableB;
                out.trace("position " + hex2(at));
                if (tableB > r.cursor().size()) {
                    r.cursor().failAt(fmt::format("table B at offset {} lies past the end of the chunk ({} bytes)",
                                                  tableB, r.cursor().size()),
                                      at);
                }
                r.cursor().seek(tableB);
            }
        }
    } catch (...) {
        out.flush();  // what was printed before the failure goes out before the failure is reported
        throw;
    }
}

}  // namespace

void decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options) {
    ChunkReader r(chunk, "bwss");
    dump(r, strings, options);
}

void get(ByteStream& f, const StringMap& strings, int /*debug*/, Diagnostics* diagnostics) {
    over_stream(f, "bwss", [&](ChunkReader& r) { dump(r, strings, {0, diagnostics, {}}); });
}

}  // namespace varn::chunks::bwss
