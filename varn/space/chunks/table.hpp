// Classic forms of the chunk tables, over byte streams: the lazy Table with its TableIterator, and read_table with
// the TableRecord it returns; each checks its header with the one table reader of the chunk decoders (TableView in
// utility.hpp), so a count beyond the bytes left fails at once and nothing is sized by it. Table reads the 8-byte
// header when built and each entry only when asked.
#pragma once

#include "varn/space/chunks/utility.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varn::chunks {

class Table {
public:
    // Reads the header at the stream's position. debug: 1 traces the table, 2 also dumps every entry read.
    explicit Table(ByteStream& f, int debug = 0, std::string name = {}, Diagnostics* diagnostics = nullptr);

    ByteStream* handle;
    std::uint64_t position = 0;  // offset of the entry size field
    std::uint64_t end = 0;       // offset of the first byte after the table
    std::uint64_t size = 0;
    std::uint32_t itemSize = 0;
    std::uint32_t itemCount = 0;
    int debug = 0;
    std::string name;

    // Entry index (not checked against itemCount); seeks only when the stream is elsewhere. The view stays valid
    // until the next get.
    ByteView get(std::size_t index);

private:
    Diagnostics* diagnostics_;
    Bytes buffer_;
};

// Walks a table's entries in stored order; a complete walk leaves the stream at the table's end.
class TableIterator {
public:
    explicit TableIterator(Table& t) : table(&t) {}

    std::size_t current = 0;
    Table* table;

    // The next entry, or nothing after the last.
    std::optional<ByteView> next();
};

// A whole chunk table as read from a stream; the caller owns it.
struct TableRecord {
    std::uint32_t entry_size = 0;
    std::uint32_t entry_count = 0;
    Bytes data;  // the entries back to back

    ByteView entry(std::size_t index) const;
    std::vector<Bytes> entries() const;
};

// Reads a table at the stream's position and leaves the stream right after its last entry. Fails when the header is
// cut short or the entries need more bytes than the stream has left.
TableRecord read_table(ByteStream& f);
// "size  N" and "count N" as two trace lines.
void print_table(const TableRecord& t, Diagnostics* diagnostics = nullptr);

// Reads a string table saved on its own as "temps/BWST.chunk" in the working folder; texts stay undecoded bytes.
OrderedMap<std::uint32_t, Bytes> get_bwst();

}  // namespace varn::chunks
