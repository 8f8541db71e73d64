#include "varn/space/chunks/table.hpp"

#include "varn/space/chunks/utility.hpp"
#include "varn/core/Error.hpp"

#include <fmt/format.h>

namespace varn::chunks {

Table::Table(ByteStream& f, int debug_, std::string name_) : handle(&f), debug(debug_), name(std::move(name_)) {
    position = f.tell();
    std::byte header[8];
    std::size_t got = f.read(header, 8);
    if (got != 8) {
        throw Error(fmt::format("table '{}' header: truncated (8 bytes needed, {} left)", name, got), f.name(),
                    position);
    }
    itemSize = Cursor::decode<std::uint32_t>(header);
    itemCount = Cursor::decode<std::uint32_t>(header + 4);
    size = 8 + std::uint64_t{itemSize} * itemCount;
    end = position + size;
    std::uint64_t left = f.size() - f.tell();
    if (size - 8 > left || (itemSize == 0 && itemCount > f.size())) {
        throw Error(fmt::format("table '{}': {} entries of {} bytes need {} bytes, {} left", name, itemCount, itemSize,
                                size - 8, left),
                    f.name(), position);
    }
    if (debug != 0) {
        fmt::print("=== TABLE {} ===\nposition {}\nsize {}\ncount {}\n", name, position, itemSize, itemCount);
    }
}

ByteView Table::get(std::size_t index) {
    std::uint64_t at = position + 8 + std::uint64_t{index} * itemSize;
    if (handle->tell() != at) {
        handle->seek(static_cast<std::int64_t>(at));
    }
    buffer_.resize(itemSize);
    ByteView entry(buffer_.data(), handle->read(buffer_.data(), itemSize));
    if (debug == 2) {
        print_line(hex_list(entry));
    }
    return entry;
}

std::optional<ByteView> TableIterator::next() {
    if (current >= table->itemCount) {
        return std::nullopt;
    }
    ++current;
    return table->get(current - 1);
}

}  // namespace varn::chunks
