#include "varn/space/chunks/utility.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include <fmt/format.h>
#include <limits>

namespace varn::chunks {

// The map stores only views, so the copy is handed to share to keep it alive. Replacing an id's
// text does not release the old copy, which still counts in text_bytes.
void StringMap::assign(std::uint32_t id, std::string_view text) {
    auto copy = std::make_shared<const std::string>(text);
    std::string_view view = *copy;
    share(std::move(copy));
    ids_.assign(id, view);
}

void StringMap::share(std::shared_ptr<const std::string> bytes) {
    textBytes_ += bytes->size();
    owners_.push_back(std::move(bytes));
}

// A text is made on the first request for its id and returned from made_ afterwards; an id the
// table lacks is not remembered. The StringMap must outlive this object, which holds a reference
// to it.
const SharedText* SharedTexts::find(std::uint32_t id) {
    if (const SharedText* made = made_.find(id)) {
        return made;
    }
    const std::string_view* text = strings_.find(id);
    return text != nullptr ? &made_.assign(id, SharedText(*text)) : nullptr;
}

// With the default ratio and allowance, 100 measured bytes give 100 * 1000 + 16777216 = 16877216.
std::uint64_t Budget::limit(std::uint64_t measured) const {
    std::uint64_t base = input != 0 ? input : measured;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Tests by division whether the result would overflow and answers the largest value if so; a
    // ratio of 0 skips the division and leaves just the allowance.
    if (ratio != 0 && base > (most - allowance) / ratio) {
        return most;
    }
    return base * ratio + allowance;
}

template <typename T>
T unp(ByteView value) {
    return Cursor::exact<T>(value, "unp");
}
template std::uint32_t unp<std::uint32_t>(ByteView);
template float unp<float>(ByteView);

Matrix read_matrix(Cursor& c) {
    Matrix m;
    for (float& v : m) {
        v = c.f32("matrix");
    }
    return m;
}

std::string hex2(std::uint64_t arg, std::size_t size, bool reverse) {
    std::string text = fmt::format("{:0{}X}", arg, size);
    if (!reverse) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    // Each pair goes in front of those before it: 0x1234 with size 4 gives "1234", then "12", then
    // "3412".
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out.insert(0, text.substr(i, 2));
    }
    return out;
}

std::string hex_list(ByteView entry) {
    std::string out = "[";
    Cursor c(entry);
    // A 6-byte entry 01 00 00 00 02 00 gives ['00000001'], and one under 4 bytes gives [].
    while (c.remaining() >= 4) {
        if (c.pos() != 0) {
            out += ", ";
        }
        fmt::format_to(std::back_inserter(out), "'{:08X}'", c.u32());
    }
    out += ']';
    return out;
}

// The index check comes before the multiplication; for a table made by ChunkReader::table it keeps
// the product inside data. The cursor carries the entry's offset, so its errors point into the
// source and not into the entry.
Cursor TableView::entry(std::size_t i) const {
    if (i >= entry_count) {
        fail(fmt::format("entry {} is past the table ({} entries)", i, entry_count));
    }
    std::size_t at = i * entry_size;
    return Cursor(data.subspan(at, entry_size), offset + at, chunk);
}

std::string_view TableView::text(const StringMap& strings, std::uint32_t id, std::size_t i,
                                 std::string_view what) const {
    const std::string_view* found = strings.find(id);
    if (found == nullptr) {
        fail(i, fmt::format("{} id {} is not in the string table", what, id));
    }
    return *found;
}

const SharedText& TableView::text(SharedTexts& texts, std::uint32_t id, std::size_t i, std::string_view what) const {
    const SharedText* found = texts.find(id);
    if (found == nullptr) {
        fail(i, fmt::format("{} id {} is not in the string table", what, id));
    }
    return *found;
}

// A table without entries passes whatever entry size its header gives, as no entry will be read by
// it.
void TableView::requireAtLeast(std::size_t bytes) const {
    if (entry_count != 0 && entry_size < bytes) {
        fail(fmt::format("entries of {} bytes, at least {} needed", entry_size, bytes));
    }
}

void TableView::requireExactly(std::size_t bytes) const {
    if (entry_count != 0 && entry_size != bytes) {
        fail(fmt::format("entries of {} bytes, exactly {} needed", entry_size, bytes));
    }
}

void TableView::requireWords() const {
    if (entry_count != 0 && entry_size % 4 != 0) {
        fail(fmt::format("entries of {} bytes, a multiple of 4 needed", entry_size));
    }
}

// The error is placed at the start of the entry, not at the field that was wrong.
void TableView::fail(std::size_t entry, std::string_view message, ErrorKind kind) const {
    throw Error(fmt::format("table '{}' entry {}: {}", name, entry, message), std::string(chunk),
                offset + std::uint64_t{entry} * entry_size, kind);
}

void TableView::fail(std::string_view message) const {
    throw Error(ErrorKind::invalid, fmt::format("table '{}': {}", name, message), std::string(chunk), offset - 8);
}

void check_table(std::string_view chunk, std::string_view name, std::uint32_t entry_size, std::uint32_t entry_count,
                 std::uint64_t left, std::uint64_t whole, std::uint64_t at) {
    // Empty entries take no bytes, so their count is held to the chunk's size: a corrupt count would otherwise make
    // callers loop billions of times.
    if (entry_size == 0 && entry_count > whole) {
        throw Error(ErrorKind::invalid,
                    fmt::format("table '{}': {} empty entries in a chunk of {} bytes", name, entry_count, whole),
                    std::string(chunk), at);
    }
    std::uint64_t bytes = std::uint64_t{entry_size} * entry_count;
    if (bytes > left) {
        throw Error(fmt::format("table '{}': {} entries of {} bytes need {} bytes, {} left", name, entry_count,
                                entry_size, bytes, left),
                    std::string(chunk), at, ErrorKind::truncated);
    }
}

// The view borrows the name and the chunk's bytes, so both must outlive it.
TableView ChunkReader::table(std::string_view name) {
    TableView t;
    t.chunk = cursor_.source();
    t.name = name;
    // Taken before the header is read, so that a failed check points at the entry size field.
    std::uint64_t at = cursor_.offset();
    t.entry_size = cursor_.u32(fmt::format("table '{}' entry size", name));
    t.entry_count = cursor_.u32(fmt::format("table '{}' entry count", name));
    check_table(t.chunk, name, t.entry_size, t.entry_count, cursor_.remaining(), cursor_.size(), at);
    std::uint64_t bytes = std::uint64_t{t.entry_size} * t.entry_count;
    t.offset = cursor_.offset();
    t.data = cursor_.bytes(static_cast<std::size_t>(bytes));
    return t;
}

void trace_table(const TableView& t, int debug, Diagnostics& out) {
    if (debug != 0) {
        out.trace(fmt::format("=== TABLE {} ===", t.name));
        out.trace(fmt::format("position {}", t.offset - 8));
        out.trace(fmt::format("size {}", t.entry_size));
        out.trace(fmt::format("count {}", t.entry_count));
    }
}

void dump_entry(const TableView& t, std::size_t i, int debug, Diagnostics& out) {
    if (debug == 2) {
        out.trace(hex_list(t.bytes(i)));
    }
}

void print_line(std::string_view line, Diagnostics* diagnostics) {
    (diagnostics != nullptr ? *diagnostics : Diagnostics::standard()).trace(line);
}

void print_table(std::uint32_t entry_size, std::uint32_t entry_count, Diagnostics& out) {
    out.trace(fmt::format("size  {}", entry_size));
    out.trace(fmt::format("count {}", entry_count));
}


}  // namespace varn::chunks
