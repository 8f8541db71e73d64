#include "varn/space/chunks/utility.hpp"

#include "varn/core/Error.hpp"

#include <fmt/format.h>
#include <cstdio>

namespace varn::chunks {

template <typename T>
T unp(ByteView value) {
    if (value.size() != sizeof(T)) {
        throw Error(fmt::format("cannot unpack a {}-byte value from {} bytes", sizeof(T), value.size()));
    }
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(Cursor::decode<std::uint32_t>(value.data()));
    } else {
        return Cursor::decode<T>(value.data());
    }
}
template std::uint32_t unp<std::uint32_t>(ByteView);
template float unp<float>(ByteView);

std::string hex2(std::uint64_t arg, std::size_t size, bool reverse) {
    std::string text = fmt::format("{:0{}X}", arg, size);
    if (!reverse) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out.insert(0, text.substr(i, 2));
    }
    return out;
}

std::string hex_list(ByteView entry) {
    std::string out = "[";
    for (std::size_t k = 0; k + 4 <= entry.size(); k += 4) {
        if (k != 0) {
            out += ", ";
        }
        fmt::format_to(std::back_inserter(out), "'{:08X}'", Cursor::decode<std::uint32_t>(entry.data() + k));
    }
    out += ']';
    return out;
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

namespace {

// Fails unless count entries of size bytes fit in the left bytes. Empty entries take no bytes, so their count is
// held to the size of the whole stream: a corrupt count would otherwise make callers loop billions of times.
void checkFits(std::uint64_t size, std::uint64_t count, std::uint64_t left, std::uint64_t whole, std::string_view table,
               const std::string& source, std::uint64_t offset) {
    if (size == 0 && count > whole) {
        throw Error(fmt::format("table '{}': {} empty entries in a stream of {} bytes", table, count, whole), source,
                    offset);
    }
    if (size * count > left) {
        throw Error(fmt::format("table '{}': {} entries of {} bytes need {} bytes, {} left", table, count, size,
                                size * count, left),
                    source, offset);
    }
}

std::uint32_t streamU32(ByteStream& f, std::string_view what) {
    std::uint64_t at = f.tell();
    std::byte raw[4];
    std::size_t got = f.read(raw, 4);
    if (got != 4) {
        throw Error(fmt::format("{}: truncated (4 bytes needed, {} left)", what, got), f.name(), at);
    }
    return Cursor::decode<std::uint32_t>(raw);
}

}  // namespace

TableRecord read_table(ByteStream& f) {
    TableRecord t;
    std::uint64_t at = f.tell();
    t.entry_size = streamU32(f, "table entry size");
    t.entry_count = streamU32(f, "table entry count");
    std::uint64_t left = f.tell() < f.size() ? f.size() - f.tell() : 0;
    checkFits(t.entry_size, t.entry_count, left, f.size(), "", f.name(), at);
    t.data = f.read(static_cast<std::size_t>(std::uint64_t{t.entry_size} * t.entry_count));
    return t;
}

void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void print_table(std::uint32_t entry_size, std::uint32_t entry_count) {
    fmt::print("size  {}\ncount {}\n", entry_size, entry_count);
}

void print_table(const TableRecord& t) {
    print_table(t.entry_size, t.entry_count);
}

OrderedMap<std::uint32_t, Bytes> get_bwst() {
    FileStream file("temps/BWST.chunk");
    ByteStream& f = file;
    TableRecord t = read_table(f);
    if (t.entry_count != 0 && t.entry_size < 12) {
        throw Error(fmt::format("string table: entries of {} bytes, at least 12 needed", t.entry_size), f.name());
    }
    streamU32(f, "string data size");
    std::uint64_t base = f.tell();
    OrderedMap<std::uint32_t, Bytes> out;
    for (std::size_t i = 0; i < t.entry_count; ++i) {
        ByteView e = t.entry(i);
        f.seek(static_cast<std::int64_t>(base + Cursor::decode<std::uint32_t>(e.data() + 4)));
        out.assign(Cursor::decode<std::uint32_t>(e.data()), f.read(Cursor::decode<std::uint32_t>(e.data() + 8)));
    }
    return out;
}

Matrix TableView::matrix(std::size_t i, std::size_t k) const {
    Matrix m;
    for (std::size_t j = 0; j < 16; ++j) {
        m[j] = f32(i, k + j);
    }
    return m;
}

const std::string& TableView::text(const StringMap& strings, std::size_t i, std::size_t k,
                                   std::string_view what) const {
    const std::string* found = strings.find(u32(i, k));
    if (found == nullptr) {
        fail(i, fmt::format("{} id {} is not in the string table", what, u32(i, k)));
    }
    return *found;
}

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

void TableView::fail(std::size_t entry, std::string_view message) const {
    throw Error(fmt::format("table '{}' entry {}: {}", name, entry, message), std::string(chunk),
                offset + std::uint64_t{entry} * entry_size);
}

void TableView::fail(std::string_view message) const {
    throw Error(fmt::format("table '{}': {}", name, message), std::string(chunk), offset - 8);
}

ChunkReader::ChunkReader(ByteStream& f, std::string_view chunk) : f_(f), chunk_(chunk) {
    std::uint64_t start = f.tell();
    ByteView bytes;
    if (auto* memory = dynamic_cast<MemoryStream*>(&f)) {
        ByteView all = memory->view();
        bytes = start < all.size() ? all.subspan(static_cast<std::size_t>(start)) : ByteView{};
    } else {
        owned_ = f.readAll();
        bytes = owned_;
    }
    cursor_ = Cursor(bytes, start, chunk_);
}

TableView ChunkReader::table(std::string_view name) {
    TableView t;
    t.chunk = chunk_;
    t.name = name;
    std::uint64_t at = cursor_.offset();
    t.entry_size = cursor_.u32(fmt::format("table '{}' entry size", name));
    t.entry_count = cursor_.u32(fmt::format("table '{}' entry count", name));
    checkFits(t.entry_size, t.entry_count, cursor_.remaining(), cursor_.size(), name, std::string(chunk_), at);
    t.offset = cursor_.offset();
    t.data = cursor_.bytes(static_cast<std::size_t>(std::uint64_t{t.entry_size} * t.entry_count));
    return t;
}

void ChunkReader::finish() {
    f_.seek(static_cast<std::int64_t>(cursor_.offset()));
}

}  // namespace varn::chunks
