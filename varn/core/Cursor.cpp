#include "varn/core/Cursor.hpp"

#include <fmt/format.h>

namespace varn {

void Cursor::failAt(std::string_view message, std::uint64_t offset, ErrorKind kind) const {
    throw Error(kind, std::string(message), std::string(source_), offset);
}

void Cursor::failUnsupported(std::string_view message, std::uint64_t offset) const {
    throw Error(std::string(message), std::string(source_), offset, ErrorKind::unsupported);
}

void Cursor::failTruncated(std::string_view message) const {
    throw Error(std::string(message), std::string(source_), offset(), ErrorKind::truncated);
}

void Cursor::failWidth(std::size_t want, std::size_t got, std::string_view what) {
    throw Error(ErrorKind::truncated, fmt::format("{}: a {}-byte value cannot be read from {} bytes", what, want, got));
}

// Called before the position moves, so offset() is where the value starts: a u32 with 2 bytes left
// reports 4 needed, 2 left.
void Cursor::failShort(std::size_t n, std::string_view what) const {
    throw Error(fmt::format("{}: truncated ({} bytes needed, {} left)", what, n, remaining()), std::string(source_),
                offset(), ErrorKind::truncated);
}

}  // namespace varn
