// What every chunk decoder of a space file shares: the one chunk table reader (u32 entry size, u32 entry count, the
// entries back to back) over the chunk's bytes in memory, little-endian value unpacking, the hexadecimal text of the
// trace lines, the decoders' options and the byte budget that keeps a small chunk from making a huge result. A
// table's count is checked against the bytes left before any entry is read, and every entry is handed out as a
// Cursor that cannot read past it, so a corrupt count or entry size fails with a varn::Error, never an overread.
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/OrderedMap.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace varn::chunks {

// A placement matrix: 16 floats in stored order.
using Matrix = std::array<float, 16>;

// The decoded string table: id to text, ids in order of first appearance. A decoded map holds one copy of the
// chunk's text data and every id views into it, however many ids point at the same text; copies share it too.
class StringMap {
public:
    // Stores a copy of text under id, replacing what the id held.
    void assign(std::uint32_t id, std::string_view text);
    // Stores text, which must lie in the bytes kept by share(), under id.
    void assign_view(std::uint32_t id, std::string_view text) { ids_.assign(id, text); }
    // Keeps bytes alive for as long as this map or a copy of it lives.
    void share(std::shared_ptr<const std::string> bytes);

    const std::string_view* find(std::uint32_t id) const { return ids_.find(id); }
    // The text under id; std::out_of_range when there is none.
    std::string_view at(std::uint32_t id) const { return ids_.at(id); }
    bool contains(std::uint32_t id) const { return ids_.contains(id); }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    auto begin() const { return ids_.begin(); }
    auto end() const { return ids_.end(); }
    // Bytes of text the map keeps (not counting ids that share them): what names resolved through it are
    // measured against.
    std::uint64_t text_bytes() const { return textBytes_; }

    bool operator==(const StringMap& other) const { return ids_ == other.ids_; }

private:
    OrderedMap<std::uint32_t, std::string_view> ids_;
    std::vector<std::shared_ptr<const std::string>> owners_;
    std::uint64_t textBytes_ = 0;
};

// A text that records share: copies share one allocation, so that a name given to many records is held once.
class SharedText {
public:
    SharedText() : text_(empty()) {}
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}

    const std::string& str() const { return *text_; }
    std::size_t size() const { return text_->size(); }
    operator std::string_view() const { return *text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }

private:
    static const std::shared_ptr<const std::string>& empty() {
        static const auto none = std::make_shared<const std::string>();
        return none;
    }
    std::shared_ptr<const std::string> text_;
};

// The texts of a string table as shared texts, each made once however many records name it.
class SharedTexts {
public:
    explicit SharedTexts(const StringMap& strings) : strings_(strings) {}
    // The text of id, or null when the table lacks it.
    const SharedText* find(std::uint32_t id);

private:
    const StringMap& strings_;
    OrderedMap<std::uint32_t, SharedText> made_;
};

// What a decoder may produce, in bytes of records and of the JSON text they make: `ratio` bytes for every byte it
// was handed plus `allowance`. Past it the decoder fails rather than let references (one long name for every id, a
// block listed by every geometry) turn a small file into gigabytes.
inline constexpr std::uint64_t kBudgetRatio = 1000;
inline constexpr std::uint64_t kBudgetAllowance = std::uint64_t{16} << 20;

struct Budget {
    std::uint64_t ratio = kBudgetRatio;
    std::uint64_t allowance = kBudgetAllowance;
    // The bytes the limit is measured against; 0: the decoder's chunk and the text of the string table it was
    // handed. MapSpace sets it to the chunks that feed the decoder.
    std::uint64_t input = 0;

    std::uint64_t limit(std::uint64_t measured) const;
};

// A running account against a budget: spend() answers false once the charges pass the limit.
class Spending {
public:
    Spending(const Budget& budget, std::uint64_t measured) : left_(budget.limit(measured)), limit_(left_) {}
    bool spend(std::uint64_t bytes) {
        if (bytes > left_) {
            left_ = 0;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    std::uint64_t limit() const { return limit_; }

private:
    std::uint64_t left_;
    std::uint64_t limit_;
};

// The options every chunk decoder takes.
struct DecodeOptions {
    // 0 off, 1 trace lines, 2 also each entry of the tables read with the table trace (bsmi).
    int debug = 0;
    // Where trace lines, warnings and debug dumps go; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
    Budget budget;

    Diagnostics& sink() const { return diagnostics != nullptr ? *diagnostics : Diagnostics::standard(); }
};

// The next 16 floats of c.
Matrix read_matrix(Cursor& c);

// One little-endian value of type T (std::uint32_t or float) from exactly sizeof(T) bytes; other lengths fail.
template <typename T>
T unp(ByteView value);

// Upper-case hexadecimal of arg, zero-padded to size digits; with reverse, the two-digit pieces in reverse order.
std::string hex2(std::uint64_t arg, std::size_t size = 0, bool reverse = false);
// The hex list form of an entry's whole 32-bit words: ['0000000A', '000000FF']; a shorter remainder is left out.
std::string hex_list(ByteView entry);

// One table of a chunk under decoding, viewed in the chunk's memory. Entries come out as Cursors bounded by the
// entry; the require calls check the entry size rules of a table, errors name the chunk, table and entry.
struct TableView {
    std::string_view chunk;
    std::string_view name;
    std::uint32_t entry_size = 0;
    std::uint32_t entry_count = 0;
    ByteView data;             // the entries back to back
    std::uint64_t offset = 0;  // offset of the first entry, for messages and traces

    // Entry i; an index past the table fails.
    Cursor entry(std::size_t i) const;
    ByteView bytes(std::size_t i) const { return entry(i).data(); }
    // The text of id in the string table; fails naming entry i when the table lacks it.
    std::string_view text(const StringMap& strings, std::uint32_t id, std::size_t i, std::string_view what) const;
    const SharedText& text(SharedTexts& texts, std::uint32_t id, std::size_t i, std::string_view what) const;

    // Each fails when the table has entries and their size breaks the rule.
    void requireAtLeast(std::size_t bytes) const;
    void requireExactly(std::size_t bytes) const;
    void requireWords() const;
    [[noreturn]] void fail(std::size_t entry, std::string_view message, ErrorKind kind = ErrorKind::invalid) const;
    [[noreturn]] void fail(std::string_view message) const;
};

// Fails unless entry_count entries of entry_size bytes fit in the left bytes of a chunk of whole bytes; at: the
// table's offset. The rule of every table reader here.
void check_table(std::string_view chunk, std::string_view name, std::uint32_t entry_size, std::uint32_t entry_count,
                 std::uint64_t left, std::uint64_t whole, std::uint64_t at);

// A chunk's bytes under decoding and the one way its tables are read. base: the offset of the first byte in the
// stream or chunk it came from, so that errors and traces give the offsets a reader of the file sees.
class ChunkReader {
public:
    ChunkReader(ByteView bytes, std::string_view chunk, std::uint64_t base = 0) : cursor_(bytes, base, chunk) {}

    Cursor& cursor() { return cursor_; }
    std::string_view chunk() const { return cursor_.source(); }
    // Reads the table at the position and moves past its entries, which must fit in the bytes left.
    TableView table(std::string_view name);

private:
    Cursor cursor_;
};

// Runs decode over the rest of the stream, read once, and leaves the stream where the decoding stopped: how the
// ByteStream signatures sit on the byte path.
template <typename Decode>
auto over_stream(ByteStream& f, std::string_view chunk, Decode&& decode) {
    std::uint64_t start = f.tell();
    Bytes rest = f.readAll();
    ChunkReader r(rest, chunk, start);
    if constexpr (std::is_void_v<decltype(decode(r))>) {
        decode(r);
        f.seek(static_cast<std::int64_t>(r.cursor().offset()));
    } else {
        auto result = decode(r);
        f.seek(static_cast<std::int64_t>(r.cursor().offset()));
        return result;
    }
}

// The trace of a table read as the lazy Table reads it: "=== TABLE name ===", its position, entry size and count;
// at level 2 each entry follows in the hex list form as it is read (dump_entry).
void trace_table(const TableView& t, int debug, Diagnostics& out);
void dump_entry(const TableView& t, std::size_t i, int debug, Diagnostics& out);

// "size  N" and "count N" as two trace lines.
void print_table(std::uint32_t entry_size, std::uint32_t entry_count, Diagnostics& out);
// One trace line.
void print_line(std::string_view line, Diagnostics* diagnostics = nullptr);

}  // namespace varn::chunks
