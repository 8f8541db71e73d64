// What every chunk decoder of a space file shares: chunk tables (u32 entry size, u32 entry count, the entries
// back to back), little-endian value unpacking and the hexadecimal text of the trace lines. A table's count is
// checked against the bytes left before any entry is read, so a corrupt count fails at once and allocates nothing.
#pragma once

#include "varn/space/chunks/OrderedMap.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn::chunks {

// A placement matrix: 16 floats in stored order.
using Matrix = std::array<float, 16>;
// The decoded string table: id to text.
using StringMap = OrderedMap<std::uint32_t, std::string>;

// One little-endian value of type T (std::uint32_t or float) from exactly sizeof(T) bytes; other lengths fail.
template <typename T>
T unp(ByteView value);

// Upper-case hexadecimal of arg, zero-padded to size digits; with reverse, the two-digit pieces in reverse order.
std::string hex2(std::uint64_t arg, std::size_t size = 0, bool reverse = false);
// The hex list form of an entry's whole 32-bit words: ['0000000A', '000000FF']; a shorter remainder is left out.
std::string hex_list(ByteView entry);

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
// "size  N" and "count N" on standard output.
void print_table(const TableRecord& t);
void print_table(std::uint32_t entry_size, std::uint32_t entry_count);
// Prints one trace line on standard output.
void print_line(std::string_view line);

// Reads a string table saved on its own as "temps/BWST.chunk" in the working folder; texts stay undecoded bytes.
OrderedMap<std::uint32_t, Bytes> get_bwst();

// One table of a chunk under decoding, viewed in the chunk's memory. The require calls check the entry size before
// any entry is decoded, so the typed reads need no checks of their own. Errors name the chunk, table and entry.
struct TableView {
    std::string_view chunk;
    std::string_view name;
    std::uint32_t entry_size = 0;
    std::uint32_t entry_count = 0;
    ByteView data;
    std::uint64_t offset = 0;  // stream offset of the first entry

    ByteView entry(std::size_t i) const { return data.subspan(i * entry_size, entry_size); }
    std::uint32_t u32(std::size_t i, std::size_t k) const {
        return Cursor::decode<std::uint32_t>(data.data() + i * entry_size + 4 * k);
    }
    float f32(std::size_t i, std::size_t k) const { return std::bit_cast<float>(u32(i, k)); }
    // The text of the id in word k of entry i; fails when the string table lacks the id.
    const std::string& text(const StringMap& strings, std::size_t i, std::size_t k, std::string_view what) const;
    // The 16 floats of entry i from word k on.
    Matrix matrix(std::size_t i, std::size_t k) const;

    // Each fails when the table has entries and their size breaks the rule.
    void requireAtLeast(std::size_t bytes) const;
    void requireExactly(std::size_t bytes) const;
    void requireWords() const;
    [[noreturn]] void fail(std::size_t entry, std::string_view message) const;
    [[noreturn]] void fail(std::string_view message) const;
};

// The bytes of a chunk from the stream's position on, decoded from memory: a memory stream is viewed in place,
// any other stream is read whole. Offsets in errors are stream offsets; the source is the chunk's name.
class ChunkReader {
public:
    ChunkReader(ByteStream& f, std::string_view chunk);
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    Cursor& cursor() { return cursor_; }
    std::string_view chunk() const { return chunk_; }
    // Reads the table at the position; the entries are checked against the bytes left.
    TableView table(std::string_view name);
    // Leaves the stream where the decoding stopped.
    void finish();

private:
    ByteStream& f_;
    Bytes owned_;
    Cursor cursor_;
    std::string_view chunk_;
};

}  // namespace varn::chunks
