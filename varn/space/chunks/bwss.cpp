#include "varn/space/chunks/bwss.hpp"

#include <fmt/format.h>
#include <cstdio>

namespace varn::chunks::bwss {

namespace {

// Table B stands at this offset whatever the size of table A.
constexpr std::size_t tableB = 3716;

enum class Form { List, Bytes, Words };

struct Layout {
    const char* name;
    Form form;
};

void dumpTable(ChunkReader& r, const StringMap& strings, const Layout& layout) {
    TableView t = r.table(layout.name);
    if (layout.form != Form::Bytes) {
        t.requireWords();
    }
    print_table(t.entry_size, t.entry_count);
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        ByteView e = t.entry(i);
        values.clear();
        std::string line;
        if (layout.form == Form::Bytes) {
            for (std::byte b : e) {
                values.push_back(static_cast<std::uint8_t>(b));
            }
        } else {
            for (std::size_t k = 0; k < e.size() / 4; ++k) {
                values.push_back(t.u32(i, k));
            }
        }
        if (layout.form == Form::List) {
            line = hex_list(e);
        } else {
            for (std::size_t k = 0; k < values.size(); ++k) {
                line += k == 0 ? "" : " ";
                line += hex2(values[k], layout.form == Form::Bytes ? 2 : 8);
            }
        }
        print_line(line);
        for (std::size_t p = 0; p < values.size(); ++p) {
            if (const std::string* text = strings.find(values[p])) {
                print_line(fmt::format("{} {}", p, *text));
            }
        }
    }
    print_line("position " + hex2(r.cursor().offset()));
}

}  // namespace

void get(ByteStream& f, const StringMap& strings, int /*debug*/) {
    static constexpr Layout layouts[] = {{"A", Form::List},  {"B", Form::List},  {"C", Form::List}, {"D", Form::Bytes},
                                         {"E", Form::Bytes}, {"F", Form::Bytes}, {"G", Form::Words}};
    ChunkReader r(f, "bwss");
    try {
        for (const Layout& layout : layouts) {
            dumpTable(r, strings, layout);
            if (layout.name[0] == 'A') {
                if (tableB > r.cursor().size()) {
                    r.cursor().fail(fmt::format("table B at offset {} lies past the end of the chunk ({} bytes)",
                                                tableB, r.cursor().size()));
                }
                r.cursor().seek(tableB);
                print_line("position " + hex2(r.cursor().offset()));
            }
        }
    } catch (...) {
        std::fflush(stdout);  // what was printed before the failure goes out before the failure is reported
        throw;
    }
    r.finish();
}

}  // namespace varn::chunks::bwss
