/*
 * Reads a table from a stream piece by piece: the constructor takes and checks the header, get
 * computes an entry's place and reads it, and TableIterator calls get with rising indexes. The
 * table and its iterator share the stream's position with whoever else uses the stream.
 */
#include "varn/space/chunks/table.hpp"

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

}  // namespace varn::chunks
