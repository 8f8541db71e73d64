#include "varn/space/chunks/table.hpp"

#include "varn/core/File.hpp"

#include <fmt/format.h>

namespace varn::chunks {

Table::Table(ByteStream& f, int debug_, std::string name_, Diagnostics* diagnostics)
    : handle(&f), debug(debug_), name(std::move(name_)), diagnostics_(diagnostics) {
    position = f.tell();
    Bytes header = f.read(8);
    Cursor c(header, position, f.name());
    itemSize = c.u32(fmt::format("table '{}' entry size", name));
    itemCount = c.u32(fmt::format("table '{}' entry count", name));
    // Measured after the header is read, so only bytes that can hold entries count; a position
    // past the end gives 0 instead of wrapping.
    std::uint64_t left = f.size() > f.tell() ? f.size() - f.tell() : 0;
    check_table(f.name(), name, itemSize, itemCount, left, f.size(), position);
    size = 8 + std::uint64_t{itemSize} * itemCount;
    end = position + size;
    TableView t;
    t.name = name;
    t.entry_size = itemSize;
    t.entry_count = itemCount;
    t.offset = position + 8;
    Diagnostics& out = diagnostics_ != nullptr ? *diagnostics_ : Diagnostics::standard();
    trace_table(t, debug, out);
}

ByteView Table::get(std::size_t index) {
    // With position 100 and 12-byte entries, entry 2 starts at 100 + 8 + 24 = 132.
    std::uint64_t at = position + 8 + std::uint64_t{index} * itemSize;
    if (handle->tell() != at) {
        handle->seek(static_cast<std::int64_t>(at));
    }
    buffer_.resize(itemSize);
    ByteView entry(buffer_.data(), handle->read(buffer_.data(), itemSize));
    if (debug == 2) {
        print_line(hex_list(entry), diagnostics_);
    }
    return entry;
}

std::optional<ByteView> TableIterator::next() {
    if (current >= table->itemCount) {
        return std::nullopt;
    }
    // Advanced before the read, so an entry whose read throws is not tried again by the next call.
    ++current;
    return table->get(current - 1);
}

ByteView TableRecord::entry(std::size_t index) const {
    return ByteView(data).subspan(index * entry_size, entry_size);
}

std::vector<Bytes> TableRecord::entries() const {
    std::vector<Bytes> out;
    out.reserve(entry_count);
    for (std::size_t i = 0; i < entry_count; ++i) {
        ByteView e = entry(i);
        out.emplace_back(e.begin(), e.end());
    }
    return out;
}

TableRecord read_table(ByteStream& f) {
    // The header first, so that the entries are read only once their count is known to fit.
    std::uint64_t start = f.tell();
    Bytes header = f.read(8);
    std::uint64_t left = f.size() > f.tell() ? f.size() - f.tell() : 0;
    Cursor peek(header, start, f.name());
    std::uint32_t size = peek.u32("table entry size");
    std::uint32_t count = peek.u32("table entry count");
    std::uint64_t want = std::min<std::uint64_t>(std::uint64_t{size} * count, left);
    Bytes bytes = std::move(header);
    Bytes entries = f.read(static_cast<std::size_t>(want));
    bytes.insert(bytes.end(), entries.begin(), entries.end());

    ChunkReader r(bytes, f.name(), start);
    TableView t = r.table("");
    return TableRecord{t.entry_size, t.entry_count, Bytes(t.data.begin(), t.data.end())};
}

void print_table(const TableRecord& t, Diagnostics* diagnostics) {
    print_table(t.entry_size, t.entry_count, diagnostics != nullptr ? *diagnostics : Diagnostics::standard());
}

OrderedMap<std::uint32_t, Bytes> get_bwst() {
    const char* path = "temps/BWST.chunk";
    Bytes file = readFile(path);
    ChunkReader r(file, path);
    TableView t = r.table("strings");
    t.requireAtLeast(12);
    r.cursor().u32("string data size");
    std::size_t base = r.cursor().pos();
    ByteView all = r.cursor().data();
    OrderedMap<std::uint32_t, Bytes> out;
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        Cursor e = t.entry(i);
        std::uint32_t id = e.u32("id");
        std::uint64_t at = base + std::uint64_t{e.u32("offset")};
        std::uint64_t end = std::min<std::uint64_t>(at + e.u32("length"), all.size());
        ByteView text =
            at < end ? all.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)) : ByteView{};
        out.assign(id, Bytes(text.begin(), text.end()));
    }
    return out;
}

}  // namespace varn::chunks
