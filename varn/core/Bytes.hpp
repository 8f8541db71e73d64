// Byte buffers and views shared by every reader.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

using Bytes = std::vector<std::byte>;
using ByteView = std::span<const std::byte>;

// Copies nothing: the view is valid only as long as the memory behind text.
inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Neither checks the encoding nor adds a terminating NUL; the result borrows the same memory.
inline std::string_view asText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes toBytes(std::string_view text) {
    ByteView v = asBytes(text);
    return Bytes(v.begin(), v.end());
}

// Bytes in memory and the name messages give them (a file path, an archive entry). The bytes stay the caller's
// and must outlive the call; nothing returned points into them.
struct Source {
    ByteView bytes;
    std::string name;
};

}  // namespace varn
